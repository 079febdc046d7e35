// qxgen: the program's entry. (Wired up with the terminal layer.)
int main() { return 0; }
