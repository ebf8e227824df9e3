// Conversions between numbers and strings.
//
// A number text is accepted only when it holds exactly one number with
// nothing but white space (space, \t, \n, \v, \f, \r) around it.
// - Integers: decimal digits with an optional sign, within the signed 32-bit
//   range; "99999999999" or "-2147483649" are not integers.
// - Reals: the forms of strtod in the C locale that give a finite value:
//   decimal ("2.5", ".5", "1e3", "-7") and hexadecimal ("0x1p-2"). Infinities,
//   not-a-number and magnitudes too large for a double ("1e999") are refused;
//   magnitudes too small ("1e-400") read as their nearest value, subnormal or
//   zero.
#pragma once

// The decimal text of n ("%d"), as a new string owned by the caller.
char* IntegerToString(int n);

// The text of d by "%G" (six significant digits, exponent form with a capital
// E below 1E-4 and from 1E+06 on), as a new string owned by the caller.
char* RealToString(double d);

// The integer that s holds. Fatal: "NULL string passed to StringToInteger",
// or "StringToInteger called on illegal number <s>" for any text that is not
// one integer.
int StringToInteger(const char* s);

// The real that s holds. Fatal: "NULL string passed to StringToReal", or
// "StringToReal called on illegal number <s>" for any text that is not one
// real.
double StringToReal(const char* s);

// The scans behind the readers and the numeric prompts. Each reads one number
// from the start of `text` after white space and stores it in *value; then,
// after white space, the next character in *trailing. Returns what a scanf
// pattern " %d %c" would count: -1 when the text is empty or all white space,
// 0 when no number stands there (or it is out of range or not finite), 1 for
// the number alone, 2 when a character follows it.
int ScanInteger(const char* text, int* value, char* trailing);
int ScanReal(const char* text, double* value, char* trailing);
