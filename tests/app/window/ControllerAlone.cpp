// Every object of the window's controller, linked whole into a program that runs none of it: what
// the controller needs to link is what this program loads.
int main() { return 0; }
