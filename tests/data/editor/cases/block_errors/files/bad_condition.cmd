IF 1 $ no brackets
