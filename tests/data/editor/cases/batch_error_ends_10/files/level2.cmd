$ level two
ROTATE 90
