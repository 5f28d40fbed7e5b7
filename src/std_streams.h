// The standard streams of every program of the project: open before anything
// else is, and checked when the program ends.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file or port opened later can take one of those numbers and receive
// what the program means for its standard streams. Call it first in main.
// Returns false when a closed descriptor could not be filled.
[[nodiscard]] bool std_streams_ensure_open();

// Flushes and closes standard output and reports whether everything written
// to it reached its destination. A program whose report went to a full disk
// or a closed pipe must not exit 0.
[[nodiscard]] bool std_streams_close_stdout();
