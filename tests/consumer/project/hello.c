/* An ordinary command-line program: prints its arguments and the greeting
   file that ships with it (found through HELLO_HOME), and exits with the
   number its first argument gives. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    const char* home = getenv("HELLO_HOME");
    char path[4096];
    snprintf(path, sizeof path, "%s/greeting.txt", home ? home : ".");
    FILE* greeting = fopen(path, "rb");
    if (greeting == NULL) {
        fprintf(stderr, "hello: cannot open %s\n", path);
        return 1;
    }
    char line[256] = "";
    if (fgets(line, sizeof line, greeting) == NULL) line[0] = '\0';
    fclose(greeting);
    line[strcspn(line, "\r\n")] = '\0';
    printf("greeting=%s\n", line);
    for (int i = 0; i < argc; ++i) printf("arg%d=%s\n", i, argv[i]);
    return argc > 1 ? (int)strtoul(argv[1], NULL, 0) : 0;
}
