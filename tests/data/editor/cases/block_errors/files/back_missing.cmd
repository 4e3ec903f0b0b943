L1: $ here
BACK_TO L2
