$ both.cmd from the root cell's directory
