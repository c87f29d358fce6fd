// Carries the program's resources (tarvik.rc) for the tests, which read them back from this file.
int main() {
    return 0;
}
