LOCAL #X="local"
GLOBAL #X="tries to set the global"
