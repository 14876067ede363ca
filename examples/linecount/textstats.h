/* The program's own library: a second DLL that travels in the folder. */
#ifndef TEXTSTATS_H
#define TEXTSTATS_H

#include <stdio.h>

#ifdef TEXTSTATS_BUILD
#define TEXTSTATS_API __declspec(dllexport)
#else
#define TEXTSTATS_API __declspec(dllimport)
#endif

/* The number of lines of an open file; a last line without a line end counts. */
TEXTSTATS_API long count_lines(FILE* file);

#endif
