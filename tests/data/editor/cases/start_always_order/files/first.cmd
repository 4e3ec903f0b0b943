$ startup file
