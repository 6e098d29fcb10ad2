// Data-type codes of stored fields, statement codes of the parser and the
// small integer conventions shared by every subsystem.
#pragma once
#include <cstdint>

// Type codes: word 3 of a field entry.
constexpr int16_t T_INTEGER = 1;   // 16-bit signed
constexpr int16_t T_LONG = 2;      // 32-bit signed
constexpr int16_t T_DATE = 3;      // 16-bit day number, -32768 null
constexpr int16_t T_AMOUNT = 4;    // 32-bit hundredths
constexpr int16_t T_STRING = 5;    // declared length, blank padded
constexpr int16_t T_DAMOUNT = 6;   // double amount, shown as "AMOUNT"
constexpr int16_t T_TIME = 7;      // hours * 100 + minutes
constexpr int16_t T_FLOAT = 8;     // double
constexpr int16_t T_COMBINED = 100; // view over adjacent fields

constexpr int16_t NULLDATE = -32768;

// Statement codes returned by sqlparse.
constexpr int S_QUERY = 0;
constexpr int S_INSERT = 1;
constexpr int S_DELETE = 2;
constexpr int S_UPDATE = 3;
constexpr int S_REJECTED = -1;
constexpr int S_DONE = -2;
constexpr int S_SWITCHED = -3;
constexpr int S_END = -100;

// Exit statuses.
constexpr int X_NORMAL = 0;
constexpr int X_STARTUP = 1;   // start-up failure or memory exhaustion
constexpr int X_FATAL = 99;    // after a fatal error report
