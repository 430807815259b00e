// Our own JSON reader and writer: Debian's JSON libraries reject invalid UTF-8 and lone surrogates,
// skip a byte-order mark and escape differently from what the state file needs.
//
// Reading covers "records with named members": a JSON object whose members
// fill a fixed set of fields, or an array of such objects. A text must hold
// exactly one value with only JSON whitespace (blank, tab, line feed,
// carriage return) around it; the whole text is checked for syntax before
// any field is touched, so a syntax fault always wins over a type mismatch.
// Nesting is checked and skipped without recursion, so any depth is accepted.
//
// Strings are read leniently: every byte that is not part of a valid UTF-8
// sequence, and every escaped lone surrogate, becomes U+FFFD.
//
// Error texts are one line without a full stop and name the byte offset of
// the fault, e.g. "invalid character 'x' looking for beginning of value at
// offset 12" or "cannot unmarshal string into field id of type int64 at
// offset 7".
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"

// One named member of a record and where its value goes. An Object field is
// a nested record: its members fill `members` by the same rules.
struct jsonField {
  enum valueKind { int64, string, object };

  std::string_view Name;
  valueKind Kind;
  int64_t* Integer = nullptr;            // set for Int64
  std::string* Text = nullptr;           // set for String
  std::span<const jsonField> Members{};  // set for Object
};

// Decodes a text holding one object (or null) into the fields.
//
// A member fills the field whose name equals it exactly, or else the first
// field whose name equals it without regard to ASCII letter case; of several
// members naming one field the last wins. A member given as null, a missing
// member and a top-level null leave their fields as they are. Other members
// are skipped, whatever their value. An Int64 field takes only a number
// written as an integer (no fraction, no exponent) within the int64 range; a
// String field takes only a string; an Object field takes only an object,
// whose members are matched against its own fields. Any other value, and a top-level value
// that is neither an object nor null, is a type error. On error the fields
// may have been partly filled.
Result<void> decodeObject(std::string_view text, std::span<const jsonField> fields);

// Decodes a text holding an array of objects (or null) record by record.
// For each element the fields are first reset (0, empty text, nested fields
// likewise), then filled
// from the element as decodeObject does (a null element leaves them reset),
// and then `element` is called to take the record. An element that is
// neither an object nor null, and a top-level value that is neither an array
// nor null, is a type error.
Result<void> decodeArray(std::string_view text, std::span<const jsonField> fields,
                         const std::function<void()>& element);

// Appends the text as a JSON string, quotes included. Escapes ", \, the
// controls (\b \f \n \r \t, others as \u00xx), < > & as \u003c \u003e
// \u0026, U+2028 and U+2029, and writes each byte that is not part of a
// valid UTF-8 sequence as \ufffd; everything else is written as it is.
void appendJsonString(std::string& out, std::string_view text);

// Appends the fields as one compact object, members in the fields' order,
// an Object field as a nested object.
void appendJsonObject(std::string& out, std::span<const jsonField> fields);

// Encodes an array of `count` objects, the counterpart of decodeArray: before
// the i-th is appended as appendJsonObject does, `element(i)` fills what the
// fields point to.
std::string encodeArray(size_t count, std::span<const jsonField> fields,
                        const std::function<void(size_t)>& element);

// The text as appendJsonString writes it and a decoder reads it back: each
// byte that is not part of a valid UTF-8 sequence becomes U+FFFD.
std::string asValidUtf8(std::string_view text);

// Appends the code point (a Unicode scalar value) in UTF-8.
void appendUtf8(std::string& out, uint32_t cp);
