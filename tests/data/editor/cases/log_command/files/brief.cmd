GLOBAL #E="e" 
$ a text line ! with a comment
