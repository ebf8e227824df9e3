// The number at the end of a progress line, " (<word number>", counted up
// as text so that no word needs a conversion. The last digit is kept apart
// from the text, so that nine counts in ten leave the text as it is: a text
// just changed byte by byte is slow to copy whole.
#pragma once

struct WordNumber {
  char leading[32];  // " (" and every digit but the last; room for every 64-bit count
  int leadingLength;
  int lastDigit;
};

// The number before the first word: 0, as " (" and a last digit of 0.
constexpr WordNumber kNoWordYet = {" (", 2, 0};

// Counts one word more: the number's text and last digit stand for one more.
inline void CountWord(WordNumber* number) {
  if (++number->lastDigit < 10) return;
  number->lastDigit = 0;
  char* digit = number->leading + number->leadingLength - 1;
  while (*digit == '9') *digit-- = '0';
  if (*digit != '(') {
    ++*digit;
    return;
  }
  // All nines became zeros, or there was no digit yet: a digit more.
  number->leading[number->leadingLength++] = '0';
  digit[1] = '1';
}
