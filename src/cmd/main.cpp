// qxgen-cmd: the small command interpreter for the hide step. (To be built.)
int main() { return 0; }
