$ sub/nested.cmd, taken as given
