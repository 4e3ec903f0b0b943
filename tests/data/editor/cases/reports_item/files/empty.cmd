ITEM GLOBAL #NONE
$ nothing selected: %NONE.TYPE
