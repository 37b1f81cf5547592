#pragma once

class QFile;

// Opens a log for appending only when its name is a regular file of this user, or nothing
// yet: a FIFO named like the log would hold the start for good, and a link would have the
// log written into whatever file it points to.
class LogFileOpener
{
public:
    // False when the file was skipped or could not be opened; the reason goes to standard
    // error, since the log it would go to may be this very file.
    static bool openForAppending(QFile *file);
};
