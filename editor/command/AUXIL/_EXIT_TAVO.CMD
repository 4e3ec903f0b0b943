! _EXIT_TAVO.CMD: run by EXIT once a result file of the checker (or of the
! extractor with MACROS=DRC) has been read; the result file's last lines set
! #TAVO.EXIT.ROOT and #TAVO.EXIT.SUBCELL to "@_EXIT_TAVO.CMD".
!
! The figures the result file added (component IDs after #DRC.UNDO.ID0 up
! to #DRC.UNDO.ID1) are results, not design: those still in the cell being
! left are deleted, so that they are not saved with it.  Components added
! since the result was read have higher IDs and are kept.  Then EXIT goes
! on as usual.  To keep the result figures, REMOVE #TAVO.EXIT.* before EXIT.
IF (MACRO_EXISTS(DRC.UNDO.ID0) && MACRO_EXISTS(DRC.UNDO.ID1)) {
   UNSELECT ALL
   SELECT IDS AFTER %DRC.UNDO.ID0
   UNSELECT IDS AFTER %DRC.UNDO.ID1
   IF (%N.SELECT > 0) {
      DELETE
   }
}
