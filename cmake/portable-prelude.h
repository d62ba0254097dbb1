#pragma once

// Read first by every file of the portability check, which compiles our code to strict POSIX so
// that a call only Linux has fails where it is written. libc++'s own headers on glibc use a few
// of glibc's extensions, which strict POSIX hides: they are declared here for them alone.

#include <locale.h>
#include <pthread.h>
#include <stdarg.h>
#include <time.h>

extern "C" {
int isascii(int c);
int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* abstime);
int vasprintf(char** out, const char* format, va_list arguments);
long long strtoll_l(const char* text, char** end, int base, locale_t locale);
unsigned long long strtoull_l(const char* text, char** end, int base, locale_t locale);
float strtof_l(const char* text, char** end, locale_t locale);
double strtod_l(const char* text, char** end, locale_t locale);
long double strtold_l(const char* text, char** end, locale_t locale);
}
