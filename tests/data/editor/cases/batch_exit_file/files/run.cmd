! a command file that runs to its end
GLOBAL #GREETING="hello"

$ greeting is %GREETING
@sub ; #WHO="world"   ! arguments of the file
$ back in run.cmd
GLOBAL #LONG="a value long enough to wrap the journal line at column seventy-seven"
GLOBAL #PCT="100%-done %GREETING"
