SKIP_TO NOWHERE
$ skipped
