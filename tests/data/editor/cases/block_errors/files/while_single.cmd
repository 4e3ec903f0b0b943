WHILE (1) $ never
