#include "tool_cli.h"

#include <cstdio>

#include "user_text.h"
#include "version.h"

void tool_print_version(const char *program)
{
    printf("%s %s\n", program, zolvik_version);
}

int tool_usage_error(const char *program, const char *what, const char *why)
{
    // The why is often a word of the command line: its control bytes are
    // shown escaped.
    if (why != nullptr)
        fprintf(stderr, "%s: %s: %s\n", program, what, user_text_shown(why).text);
    else
        fprintf(stderr, "%s: %s\n", program, what);
    fprintf(stderr, "Try '%s --help'.\n", program);
    return tool_usage_status;
}

int tool_stop_status(int signal)
{
    return 128 + signal;
}
