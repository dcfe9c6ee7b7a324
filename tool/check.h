/*
 * The tool's checks: one mechanism for every refusal of util_combine.
 *
 * CHECK(expression, line) evaluates the expression once; when it is false the
 * run stops with
 *
 *   Assertion failed: <expression text>, file util_combine, line <line>\n
 *   \r\nabnormal program termination\r\n
 *
 * on standard error (standard output is flushed first, so what was already
 * printed there is delivered before the diagnostic) and exit status 3.
 * The expression text is the macro argument as written in the source, and
 * the line is a fixed number that belongs to the tool's output, not to the
 * position of the check in our files: every check has its own number.
 *
 * Code that runs the tool's pieces in-process (tests, the fuzz target) can
 * install a handler that is called instead; a handler that returns still
 * ends the run as above, so a failed check never falls through. A handler
 * that throws a C++ exception unwinds out of the check: the tool's code
 * holds what it allocates in owners until it succeeds, so nothing leaks.
 */
#ifndef TOOL_CHECK_H
#define TOOL_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Source name printed in every diagnostic. */
#define CHECK_SOURCE_NAME "util_combine"

/* Exit status of a failed check. */
#define CHECK_EXIT_STATUS 3

typedef void (*CheckHandler)(const char *expression, int line);

/*
 * Installs the handler called by a failed check; NULL restores the default
 * (print the diagnostic and exit). Returns the previous handler (NULL for
 * the default).
 */
CheckHandler check_set_handler(CheckHandler handler);

/*
 * Stops the run for a failed check: calls the installed handler, if any,
 * then prints the diagnostic and exits with status 3. Never returns.
 */
#ifdef __cplusplus
[[noreturn]]
#endif
void check_fail(const char *expression, int line);

/*
 * Writes the diagnostic of a failed check to standard error, after flushing
 * standard output. Does not exit; check_fail() uses it.
 */
void check_print(const char *expression, int line);

#define CHECK(expression, line) \
  ((expression) ? (void)0 : check_fail(#expression, (line)))

#ifdef __cplusplus
}
#endif

#endif /* TOOL_CHECK_H */
