PAUSE 2 "+Look at the box"
PAUSE '-Press any key'
PAUSE 150
