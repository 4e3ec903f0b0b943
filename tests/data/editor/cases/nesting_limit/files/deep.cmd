#DEPTH={%DEPTH+1}
@deep
