$ both.cmd from lib (the root directory comes first)
