$ ok
