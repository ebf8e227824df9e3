// Console line input and numeric prompts.
#pragma once

#include <cstdio>

// Reads the next line of `stream` and returns it without its line feed as a
// new string owned by the caller (exactly length + 1 bytes). Every other byte,
// a carriage return included, is kept as the stream delivers it; a zero byte
// inside the line ends the returned string early. A last line without a line
// feed is returned like any other. Returns null when the stream is at its end
// before any character. Fatal when the line grows past 2013265920 characters
// or the heap cannot hold it.
char* ReadLine(std::FILE* stream);

// Flushes standard output, so that a prompt is on the console before the
// wait, then returns ReadLine(stdin).
char* GetLine();

// The numeric prompts read lines from standard input until one holds exactly
// one number with nothing but white space around it. Any other line, a number
// outside the type's range included, is answered on standard output with a
// complaint line ("Unexpected character: 'c'" for text behind the number,
// "Please enter an integer" otherwise) and "Retry: ", and another line is read.
// The caller prints the first prompt. End of standard input is fatal:
// "<prompt> found the end of standard input", with the prompt's name.

// A signed 32-bit integer, in decimal with an optional sign.
int GetInteger();

// The same lines as GetInteger accepts, with the same values.
long GetLong();

// A finite real in any form that StringToReal accepts.
double GetReal();
