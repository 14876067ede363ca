/* Prints the first line of the file named by its one argument, opened with
   fopen as most C programs open files: the name is in the ANSI code page. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    FILE* file = fopen(argv[1], "rb");
    if (file == NULL) {
        printf("cannot open %s\n", argv[1]);
        return 3;
    }
    char line[256] = "";
    if (fgets(line, sizeof line, file) == NULL) line[0] = '\0';
    fclose(file);
    line[strcspn(line, "\r\n")] = '\0';
    printf("%s\n", line);
    return 0;
}
