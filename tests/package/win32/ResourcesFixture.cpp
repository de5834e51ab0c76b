// A program that only carries resources: qubrelo_windows_resources gives it a manifest and a
// description to escape, and windows_resources_test reads them back.
int main() { return 0; }
