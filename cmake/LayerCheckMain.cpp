// An empty program: linking it with one layer shows that the layer needs
// nothing above itself.
int main() { return 0; }
