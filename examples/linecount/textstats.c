/*
 * Counts line feeds byte by byte: "a\nb" gives 2, an empty file 0.
 */
#include "textstats.h"

long count_lines(FILE* file) {
    long lines = 0;
    int previous = '\n';
    int c;
    while ((c = fgetc(file)) != EOF) {
        if (c == '\n') ++lines;
        previous = c;
    }
    return previous == '\n' ? lines : lines + 1;
}
