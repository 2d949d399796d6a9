// The sample of a file without its licence line.
int lacks();
