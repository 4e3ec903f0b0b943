$ always file
