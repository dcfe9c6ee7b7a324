// Safe replacement of a tool's output file, shared by every tool that writes
// one (util_combine's sheet, util_pixmap copy).
//
// OutputFileWrite(name, program, write) hands `write` a binary stream and
// makes what it writes appear under `name`:
//
//  - an existing name that is not a regular file (a pipe, a terminal, a
//    device such as /dev/null, or /dev/stdout leading to one) is opened and
//    written directly;
//  - otherwise the bytes go to a new temporary file beside the name, made
//    with O_CREAT | O_EXCL and written through that very descriptor (never
//    opened again by name), synced, checked to still be the file under its
//    temporary name, and renamed over the name only when complete. A failed
//    run leaves neither a truncated file nor a changed existing one, and no
//    temporary file either;
//  - the temporary name says what it is: ".<name>.<program>-XXXXXX.tmp" (six
//    random letters or digits; <name> cut so the whole stays within 255
//    bytes, so it fits wherever the output's own name does);
//  - a file being replaced hands its permission bits to the new one, and its
//    owner and group where the system allows (setuid and setgid bits only
//    when both could be kept); a new file gets 0666 less the umask. The new
//    file is a new inode: a hard link to the old file keeps the old bytes;
//  - a symbolic link to a regular file is not replaced: the file it leads to
//    is, beside that file (so /dev/stdout redirected to a file replaces that
//    file); a link (or chain of links) to no file yet is followed to the
//    name it gives, and that file is made beside it in the same way; a link
//    that cannot be followed (a loop, an unreadable link) is written through
//    directly;
//  - while the temporary file exists, SIGINT, SIGTERM and SIGHUP (those not
//    ignored when the call began) remove it and then end the process as the
//    signal would have (the signal's earlier disposition is put back and the
//    signal raised again); SIGXFSZ is ignored for the whole call, so a write
//    past the file-size limit fails with EFBIG like any other failed write.
//    Every disposition is restored before the call returns.
//
// On Windows the same promises hold by the system's own means:
//
//  - an existing name that is not a file on a disk (a folder, a device such
//    as NUL or CON, a pipe) is opened and written directly;
//  - the temporary file, named as above, is made with CREATE_NEW and held
//    open with delete access shared with no one (so no other process can
//    move or remove it), written in binary mode (no byte is translated),
//    flushed to the disk, checked to still be the file under its temporary
//    name once closed, and moved over the name with MoveFileEx
//    (MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) only when
//    complete; a failed run leaves no temporary file;
//  - a file being replaced hands its read-only, hidden and system
//    attributes to the new one (a read-only file is replaced as on POSIX);
//    its owner, group and access list are not handed over: the new file
//    gets those the folder gives a new file;
//  - a symbolic link to a file is not replaced: the file it leads to is,
//    beside that file; a link to no file is written through directly;
//  - while the temporary file exists, Ctrl-C, Ctrl-Break, the console
//    window closing, logoff and shutdown remove it and then end the process
//    as they would have (a Ctrl-C the process ignores stays ignored).
//
// `write` returns true when it wrote everything; false after a failure,
// with errno saying why (0 or left alone: a refusal before any output).
// It does not close the stream. Tests use it as their hook: while it runs
// the temporary file exists (a signal or a swapped link can be tried then).
//
// Returns 0 on success; else an errno value saying why (EIO when neither
// `write` nor the system gave a reason), or OutputRefused when `write`
// returned false with errno 0. One call at a time per process (the signal
// handlers share one record).
//
// OutputStreamsBinary() puts standard input, output and error in binary
// mode where the system has another (Windows), so what a tool prints is the
// same bytes everywhere: "\n" stays one byte and "\r\n" is not doubled.
// Tools call it first thing in main.
#ifndef TOOL_OUTPUT_FILE_H
#define TOOL_OUTPUT_FILE_H

#include <cstdio>
#include <functional>

constexpr int OutputRefused = -1;

using OutputWriter = std::function<bool(FILE *stream)>;

int OutputFileWrite(const char *name, const char *program, const OutputWriter &write);

void OutputStreamsBinary();

#endif  // TOOL_OUTPUT_FILE_H
