// An empty program: linked with one whole layer and only what that layer declares, it fails to
// link when the layer calls into a layer it may not use.
int main() { return 0; }
