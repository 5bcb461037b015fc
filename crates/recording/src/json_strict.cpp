/*
 * Turns JSON text, or a value already parsed, into a flat list of events and reads typed values
 * from that list with exact error wording. For text, the library's SAX parser drives Collector,
 * which also works out the byte range of each token; when the parser stops, Classifier scans again
 * from the last token to name the fault. Events gathered before a syntax error are kept, so a type
 * error earlier in the text is reported first. A caller must therefore end with finish(), which
 * brings out a syntax error the typed reads did not reach.
 */
#include "json_strict.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "number_text.hpp"

namespace zuvo_desktop_lib::recording::detail {
namespace {

using Kind = Event::Kind;

// The four characters JSON allows between tokens; other blanks, such as a form feed, are faults.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string position_suffix(std::string_view text, std::size_t index) {
  index = std::min(index, text.size());
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---- syntax errors ------------------------------------------------------------------------------

struct Fault {
  std::string message;
  std::size_t index;  // the position is that of the text before this byte
};

// Scans the text again from where the parser gave up and names the first fault there. It presumes
// that there is one: the token functions answer a Fault even when the token they were given turns
// out to be whole.
class Classifier {
 public:
  explicit Classifier(std::string_view text) : t_(text) {}

  std::size_t ws(std::size_t i) const {
    while (i < t_.size() && is_ws(t_[i])) ++i;
    return i;
  }
  // A fault reported at a byte not yet consumed (its column is that byte's, counted from 1).
  Fault peek(std::string message, std::size_t i) const { return {std::move(message), std::min(i + 1, t_.size())}; }

  Fault value(std::size_t i) const {
    if (i >= t_.size()) return peek("EOF while parsing a value", i);
    const char c = t_[i];
    if (c == 't') return ident(i, "true");
    if (c == 'f') return ident(i, "false");
    if (c == 'n') return ident(i, "null");
    if (c == '"') return string(i);
    if (c == '-' || (c >= '0' && c <= '9')) return number(i);
    return peek("expected value", i);
  }

  Fault ident(std::size_t i, std::string_view word) const {
    for (std::size_t k = 1; k < word.size(); ++k) {
      // A word cut off by the end of the text is told apart from a wrong letter: tru gives the EOF
      // message, trux gives expected ident at column 4.
      if (i + k >= t_.size()) return {"EOF while parsing a value", t_.size()};
      if (t_[i + k] != word[k]) return {"expected ident", i + k + 1};
    }
    // The word itself is whole: what follows it is the fault.
    return peek("trailing characters", ws(i + word.size()));
  }

  // Answers the first fault in text order, with one exception: bad UTF-8 is only noted and
  // reported at the closing quote, so a bad escape or control character further on takes
  // precedence.
  Fault string(std::size_t i) const {
    bool bad_utf8 = false;
    std::size_t k = i + 1;
    while (k < t_.size()) {
      const auto c = static_cast<unsigned char>(t_[k]);
      if (c == '"') {
        if (bad_utf8) return {"invalid unicode code point", k + 1};
        return {"expected value", k + 1};
      }
      if (c < 0x20) return {"control character (\\u0000-\\u001F) found while parsing a string", k + 1};
      if (c == '\\') {
        if (k + 1 >= t_.size()) return {"EOF while parsing a string", t_.size()};
        const char e = t_[k + 1];
        if (e == 'u') {
          unsigned cp = 0;
          // The call moves k, and where it stopped chooses the message: at the end of the text, or
          // on a character that is no hex digit.
          if (!hex4(k + 2, &cp, &k)) return k >= t_.size() ? Fault{"EOF while parsing a string", t_.size()} : Fault{"invalid escape", k + 1};
          if (cp >= 0xDC00 && cp <= 0xDFFF) return {"lone leading surrogate in hex escape", k};
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (k + 1 >= t_.size()) return {"EOF while parsing a string", t_.size()};
            if (t_[k] != '\\' || t_[k + 1] != 'u') return {"lone leading surrogate in hex escape", k};
            unsigned low = 0;
            if (!hex4(k + 2, &low, &k)) return k >= t_.size() ? Fault{"EOF while parsing a string", t_.size()} : Fault{"invalid escape", k + 1};
            if (low < 0xDC00 || low > 0xDFFF) return {"lone leading surrogate in hex escape", k};
          }
          continue;
        }
        // The position takes in both the backslash and the character after it.
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return {"invalid escape", k + 2};
        k += 2;
        continue;
      }
      if (c >= 0x80) {
        const std::size_t n = utf8_length(k);
        // Only one byte is stepped over, so the scan picks up again at the next possible start of
        // a sequence or at the closing quote.
        if (n == 0) {
          bad_utf8 = true;
          ++k;
        } else {
          k += n;
        }
        continue;
      }
      ++k;
    }
    return {"EOF while parsing a string", t_.size()};
  }

  // Follows the JSON grammar part by part (sign, integer, fraction, exponent), and the part that
  // breaks decides the answer. A lone minus or 1. at the end of the text is an EOF, 01 and 1.x are
  // invalid numbers, and 1e400 passes every part and is out of range.
  Fault number(std::size_t i) const {
    std::size_t k = i;
    if (t_[k] == '-') ++k;
    if (k >= t_.size()) return {"EOF while parsing a value", t_.size()};
    if (t_[k] == '0') {
      ++k;
      if (k < t_.size() && t_[k] >= '0' && t_[k] <= '9') return peek("invalid number", k);
    } else if (t_[k] >= '1' && t_[k] <= '9') {
      while (k < t_.size() && t_[k] >= '0' && t_[k] <= '9') ++k;
    } else {
      return {"invalid number", k + 1};
    }
    if (k < t_.size() && t_[k] == '.') {
      ++k;
      if (k >= t_.size()) return {"EOF while parsing a value", t_.size()};
      if (!(t_[k] >= '0' && t_[k] <= '9')) return peek("invalid number", k);
      while (k < t_.size() && t_[k] >= '0' && t_[k] <= '9') ++k;
    }
    if (k < t_.size() && (t_[k] == 'e' || t_[k] == 'E')) {
      ++k;
      if (k < t_.size() && (t_[k] == '+' || t_[k] == '-')) ++k;
      if (k >= t_.size()) return {"EOF while parsing a value", t_.size()};
      if (!(t_[k] >= '0' && t_[k] <= '9')) return peek("invalid number", k);
      while (k < t_.size() && t_[k] >= '0' && t_[k] <= '9') ++k;
    }
    // A well-formed number refused by the parser: too large for a double.
    return {"number out of range", k};
  }

 private:
  // Reads exactly four hex digits of either case: 00e9 gives 0xE9. On success next is just past
  // them; on failure it is the offending byte or the text's length, and out is left alone.
  bool hex4(std::size_t from, unsigned* out, std::size_t* next) const {
    unsigned v = 0;
    for (std::size_t k = from; k < from + 4; ++k) {
      if (k >= t_.size()) {
        *next = t_.size();
        return false;
      }
      const char c = t_[k];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) {
        *next = k;
        return false;
      }
      v = v * 16 + static_cast<unsigned>(d);
    }
    *out = v;
    *next = from + 4;
    return true;
  }

  // Length of a valid UTF-8 sequence at k, or 0.
  std::size_t utf8_length(std::size_t k) const {
    const auto c = static_cast<unsigned char>(t_[k]);
    std::size_t n;
    unsigned cp;
    // Lead bytes C0 and C1 could only begin overlong forms. Leaving them out here is why the range
    // check at the end has no case for two bytes.
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07;
    } else {
      return 0;
    }
    // A sequence cut off by the end of the text counts as invalid.
    if (k + n > t_.size()) return 0;
    for (std::size_t j = 1; j < n; ++j) {
      const auto d = static_cast<unsigned char>(t_[k + j]);
      if ((d & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (d & 0x3F);
    }
    // The decoded value shows what the bit patterns alone do not: E0 80 80 decodes to 0, below
    // 0x800, and is refused as overlong. Surrogates and values above U+10FFFF are refused as well.
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return 0;
    return n;
  }

  std::string_view t_;
};

// ---- the SAX collector --------------------------------------------------------------------------

class Collector final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The text is kept as a view and the events by reference, so both must outlive the parse. The
  // text must be the very bytes the parser reads, since token ranges are found by scanning it a
  // second time.
  Collector(std::string_view text, std::vector<Event>& events) : t_(text), events_(events) {}

  // Set just before a callback answers false, which stops the parser.
  std::optional<Fault> fault;

  bool null() override { return scalar(Kind::Null); }
  bool boolean(bool v) override {
    Event& e = push(Kind::Bool);
    e.boolean = v;
    return completed();
  }
  // The parser sends numbers with a minus sign here. -0 arrives as 0 and is stored as Uint, so Int
  // events hold negative values only.
  bool number_integer(number_integer_t v) override {
    Event& e = push(v < 0 ? Kind::Int : Kind::Uint);
    if (v < 0) {
      e.i = v;
    } else {
      e.u = static_cast<std::uint64_t>(v);
    }
    return completed();
  }
  bool number_unsigned(number_unsigned_t v) override {
    push(Kind::Uint).u = v;
    return completed();
  }
  // Integers too large for 64 bits also arrive here, so the typed reads see them as floating
  // point.
  bool number_float(number_float_t v, const string_t&) override {
    push(Kind::Float).f = v;
    return completed();
  }
  bool string(string_t& v) override {
    push(Kind::String).s = std::move(v);
    return completed();
  }
  // JSON text has no binary values; the interface merely requires the function.
  bool binary(binary_t&) override { return scalar(Kind::Null); }
  bool start_object(std::size_t) override { return open(Kind::BeginObject, Ctx::ObjOpen); }
  bool key(string_t& v) override {
    push(Kind::Key).s = std::move(v);
    // A key is not a finished value, so completed() is not called. The new state makes a following
    // fault one about the colon or the value.
    stack_.back() = Ctx::ObjAfterKey;
    return true;
  }
  bool end_object() override {
    push(Kind::EndObject);
    // The container is removed first, so that completed() marks its parent as having received a
    // value and not the container that has just closed.
    stack_.pop_back();
    return completed();
  }
  bool start_array(std::size_t) override { return open(Kind::BeginArray, Ctx::ArrOpen); }
  bool end_array() override {
    push(Kind::EndArray);
    stack_.pop_back();
    return completed();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // The library's own position and message are ignored; the fault is worked out from the text
    // and the stack of open containers.
    fault = classify();
    return false;
  }

 private:
  // What the innermost open container has received last. It decides the wording of a fault: after
  // [ a value is expected, after [1 a comma or a bracket.
  enum class Ctx { ObjOpen, ObjAfterKey, ObjAfterValue, ArrOpen, ArrAfterValue };

  // A list or object opened; past MAX_JSON_DEPTH levels the text is refused.
  bool open(Kind kind, Ctx ctx) {
    // The event is recorded before the depth test because its end supplies the position of the
    // error, just behind the bracket.
    const Event& e = push(kind);
    if (stack_.size() >= MAX_JSON_DEPTH) {
      fault = Fault{"recursion limit exceeded", e.end};
      return false;
    }
    stack_.push_back(ctx);
    return true;
  }

  bool scalar(Kind kind) {
    push(kind);
    return completed();
  }

  // Token extents: between two tokens there is only white space and one separator.
  Event& push(Kind kind) {
    // The SAX calls bring no positions, so each range is found from the end of the previous token.
    // In {"a": 12} the key ends at 4, the scan skips the colon and the space, and the number takes
    // bytes 6 to 8, end excluded.
    std::size_t start = pos_;
    while (start < t_.size() && (is_ws(t_[start]) || t_[start] == ',' || t_[start] == ':')) ++start;
    // One byte is right for the brackets and braces, which use the default case below.
    std::size_t end = start + 1;
    switch (kind) {
      case Kind::String:
      case Kind::Key:
        // Escapes are stepped over in pairs, so an escaped quote does not end the string. The
        // range covers the raw text with its quotes and can be longer than the decoded string.
        end = start + 1;
        while (end < t_.size() && t_[end] != '"') end += t_[end] == '\\' ? 2 : 1;
        end = std::min(end + 1, t_.size());
        break;
      case Kind::Null:
        end = start + 4;
        break;
      case Kind::Bool:
        end = start + (t_[start] == 't' ? 4 : 5);
        break;
      case Kind::Int:
      case Kind::Uint:
      case Kind::Float:
        end = number_end(start);
        break;
      default:
        break;
    }
    pos_ = std::min(end, t_.size());
    Event e;
    e.kind = kind;
    e.start = start;
    e.end = pos_;
    events_.push_back(std::move(e));
    return events_.back();
  }

  // The end of the number token at `i` (the parser has accepted it).
  std::size_t number_end(std::size_t i) const {
    auto digit = [&](std::size_t k) { return k < t_.size() && t_[k] >= '0' && t_[k] <= '9'; };
    if (i < t_.size() && t_[i] == '-') ++i;
    // Nothing of the integer part may follow a leading zero, so for 01 the token ends after the 0.
    // classify() relies on that to spot the digit behind it.
    if (i < t_.size() && t_[i] == '0') {
      ++i;
    } else {
      while (digit(i)) ++i;
    }
    if (i < t_.size() && t_[i] == '.') {
      ++i;
      while (digit(i)) ++i;
    }
    if (i < t_.size() && (t_[i] == 'e' || t_[i] == 'E')) {
      ++i;
      if (i < t_.size() && (t_[i] == '+' || t_[i] == '-')) ++i;
      while (digit(i)) ++i;
    }
    return i;
  }

  // Tells the enclosing container that a value has ended. With no container open, the document's
  // one value is complete, and only white space may follow. The answer true lets callbacks end
  // with this call and the parser go on.
  bool completed() {
    if (stack_.empty()) {
      top_done_ = true;
    } else if (stack_.back() == Ctx::ArrOpen) {
      stack_.back() = Ctx::ArrAfterValue;
    } else if (stack_.back() == Ctx::ObjAfterKey) {
      stack_.back() = Ctx::ObjAfterValue;
    }
    return true;
  }

  // Finds the fault from two things: the first byte after the last accepted token that is not
  // white space, and the state of the innermost open container.
  Fault classify() const {
    const Classifier c(t_);
    // "01": the parser took the "0" as a whole number; a leading zero followed by a digit is
    // one malformed number.
    if (!events_.empty() && pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') {
      const Event& last = events_.back();
      const std::string_view token = t_.substr(last.start, last.end - last.start);
      if ((last.kind == Kind::Uint || last.kind == Kind::Int) && (token == "0" || token == "-0"))
        return c.peek("invalid number", pos_);
    }
    const std::size_t i = c.ws(pos_);
    const bool eof = i >= t_.size();
    if (stack_.empty()) {
      // Without top_done_ an empty text and a finished one would look alike here, as no container
      // is open in either case.
      if (top_done_) return c.peek("trailing characters", i);
      return c.value(i);
    }
    switch (stack_.back()) {
      case Ctx::ObjOpen:
        if (eof) return c.peek("EOF while parsing an object", i);
        // A quote here means that the key itself is broken; a whole key would have reached key()
        // and changed the state.
        if (t_[i] == '"') return c.string(i);
        return c.peek("key must be a string", i);
      case Ctx::ObjAfterKey:
        if (eof) return c.peek("EOF while parsing an object", i);
        if (t_[i] != ':') return c.peek("expected `:`", i);
        // With the colon in place, the fault must lie in the value behind it.
        return c.value(c.ws(i + 1));
      case Ctx::ObjAfterValue: {
        if (eof) return c.peek("EOF while parsing an object", i);
        if (t_[i] != ',') return c.peek("expected `,` or `}`", i);
        // The state does not record a comma, so the look past it happens here. In {"a":1,} the
        // closing brace is byte 7, which gives trailing comma at column 8.
        const std::size_t j = c.ws(i + 1);
        if (j >= t_.size()) return c.peek("EOF while parsing a value", j);
        if (t_[j] == '"') return c.string(j);
        if (t_[j] == '}') return c.peek("trailing comma", j);
        return c.peek("key must be a string", j);
      }
      case Ctx::ArrOpen:
        if (eof) return c.peek("EOF while parsing a list", i);
        return c.value(i);
      case Ctx::ArrAfterValue: {
        if (eof) return c.peek("EOF while parsing a list", i);
        if (t_[i] != ',') return c.peek("expected `,` or `]`", i);
        // As in an object, the byte after the comma tells a trailing comma from a broken next
        // value.
        const std::size_t j = c.ws(i + 1);
        if (j >= t_.size()) return c.peek("EOF while parsing a value", j);
        if (t_[j] == ']') return c.peek("trailing comma", j);
        return c.value(j);
      }
    }
    return c.value(i);
  }

  std::string_view t_;
  std::vector<Event>& events_;
  // One entry for each open list or object, innermost last; its size is the nesting depth.
  std::vector<Ctx> stack_;
  // End of the last accepted token. push() looks for the next token from here, and classify() for
  // the fault.
  std::size_t pos_ = 0;
  bool top_done_ = false;
};

// Lists a parsed value in the order of events that Collector would use, but sets no byte ranges,
// since there is no text. Object members come in the order the library keeps them, sorted by key,
// and repeated keys can no longer be seen.
void flatten(const nlohmann::json& v, std::vector<Event>& out) {
  Event e;
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    case nlohmann::json::value_t::binary:
      e.kind = Kind::Null;
      break;
    case nlohmann::json::value_t::boolean:
      e.kind = Kind::Bool;
      e.boolean = v.get<bool>();
      break;
    case nlohmann::json::value_t::number_integer: {
      const auto n = v.get<std::int64_t>();
      // Values from zero up become Uint even when stored as signed, so the readers can take Int to
      // mean negative.
      if (n < 0) {
        e.kind = Kind::Int;
        e.i = n;
      } else {
        e.kind = Kind::Uint;
        e.u = static_cast<std::uint64_t>(n);
      }
      break;
    }
    case nlohmann::json::value_t::number_unsigned:
      e.kind = Kind::Uint;
      e.u = v.get<std::uint64_t>();
      break;
    case nlohmann::json::value_t::number_float:
      e.kind = Kind::Float;
      e.f = v.get<double>();
      break;
    case nlohmann::json::value_t::string:
      e.kind = Kind::String;
      e.s = v.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      // Containers add their own opening and closing events and return; only scalars go on to the
      // push at the end.
      out.push_back(Event{Kind::BeginArray});
      for (const auto& item : v) flatten(item, out);
      out.push_back(Event{Kind::EndArray});
      return;
    case nlohmann::json::value_t::object:
      out.push_back(Event{Kind::BeginObject});
      for (auto it = v.begin(); it != v.end(); ++it) {
        Event k{Kind::Key};
        k.s = it.key();
        out.push_back(std::move(k));
        flatten(it.value(), out);
      }
      out.push_back(Event{Kind::EndObject});
      return;
  }
  out.push_back(std::move(e));
}

}  // namespace

// ---- JsonInput ---------------------------------------------------------------------------------

JsonInput JsonInput::parse(std::string_view text, Mode mode) {
  JsonInput in;
  in.text = std::string(text);
  in.mode = mode;
  // The text is copied into the result before this, because the collector looks into that copy.
  // Events hold offsets and no pointers into the text, so they stay right after the result is
  // returned.
  Collector collector(in.text, in.events);
  // The last two arguments make the parser refuse anything but white space after the value, and
  // refuse comments.
  const bool ok = nlohmann::json::sax_parse(in.text, &collector, nlohmann::json::input_format_t::json, true, false);
  if (!ok) {
    Fault f = collector.fault.value_or(Fault{"EOF while parsing a value", in.text.size()});
    // The position is put into the message here, once; in Value mode the bare message is kept.
    in.syntax_error = mode == Mode::Text ? f.message + position_suffix(in.text, f.index) : f.message;
  }
  return in;
}

// No syntax error can arise from a parsed value, so finish() succeeds on this input.
JsonInput JsonInput::from_value(const nlohmann::json& value) {
  JsonInput in;
  in.mode = Mode::Value;
  flatten(value, in.events);
  return in;
}

// ---- JsonReader --------------------------------------------------------------------------------

std::string JsonReader::syntax() const { return in_.syntax_error.value_or("EOF while parsing a value"); }

std::string JsonReader::at(std::string message, std::size_t index) const {
  // Without positions the index is ignored, so callers can pass one in either mode.
  if (!positions()) return message;
  return message + position_suffix(in_.text, index);
}

std::size_t JsonReader::after_ws(std::size_t index) const {
  while (index < in_.text.size() && is_ws(in_.text[index])) ++index;
  return index;
}

// Names what was found, for use inside a message. Negative and other integers are both called
// integer, and strings are quoted with their control characters escaped.
std::string JsonReader::unexpected(const Event& e) const {
  switch (e.kind) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return std::string("boolean `") + (e.boolean ? "true" : "false") + "`";
    case Kind::Int:
      return "integer `" + std::to_string(e.i) + "`";
    case Kind::Uint:
      return "integer `" + std::to_string(e.u) + "`";
    case Kind::Float:
      return "floating point `" + shortest_f64(e.f) + "`";
    case Kind::String:
    case Kind::Key:
      return "string " + debug_string(e.s);
    case Kind::BeginArray:
      return "sequence";
    case Kind::BeginObject:
      return "map";
    default:
      return "value";
  }
}

std::string JsonReader::invalid_type(const Event& e, std::string_view expected) const {
  // A list or map is reported at its opening bracket, a scalar just behind its last byte: at the
  // very start of the text a wrong { gives column 0 and a wrong true gives column 4.
  const bool container = e.kind == Kind::BeginArray || e.kind == Kind::BeginObject;
  return at("invalid type: " + unexpected(e) + ", expected " + std::string(expected), container ? e.start : e.end);
}

std::string JsonReader::invalid_value(const Event& e, std::string_view expected) const {
  return at("invalid value: " + unexpected(e) + ", expected " + std::string(expected), e.end);
}

// Expects a value next, not a key. A scalar is done after one round, a container when its own
// closing event brings the depth back to 0: for [1,[2]] the depth runs 1, 1, 2, 2, 1, 0.
zuvo::Result<void> JsonReader::skip_value() {
  int depth = 0;
  do {
    const Event* e = peek();
    if (!e) return zuvo::Err{syntax()};
    take();
    if (e->kind == Kind::BeginArray || e->kind == Kind::BeginObject) ++depth;
    if (e->kind == Kind::EndArray || e->kind == Kind::EndObject) --depth;
  } while (depth > 0);
  return zuvo::ok;
}

// Brings out the error that stopped the parser, held back until now so that the typed reads could
// speak first. It does not look for events left unread.
zuvo::Result<void> JsonReader::finish() {
  if (in_.syntax_error) return zuvo::Err{*in_.syntax_error};
  return zuvo::ok;
}

// ---- typed reads -------------------------------------------------------------------------------

zuvo::Result<std::uint64_t> read_unsigned(JsonReader& r, std::uint64_t max, std::string_view expected) {
  const Event* e = r.peek();
  if (!e) return zuvo::Err{r.syntax()};
  // The event is still used after take(), here and in the other readers, so taking must leave it
  // in place.
  r.take();
  if (e->kind == Kind::Uint) {
    if (e->u > max) return zuvo::Err{r.invalid_value(*e, expected)};
    return e->u;
  }
  // A negative number has the right type but a bad value; a fraction, even 1.0, counts as the
  // wrong type.
  if (e->kind == Kind::Int) return zuvo::Err{r.invalid_value(*e, expected)};
  return zuvo::Err{r.invalid_type(*e, expected)};
}

zuvo::Result<std::string> read_string(JsonReader& r) {
  const Event* e = r.peek();
  if (!e) return zuvo::Err{r.syntax()};
  r.take();
  if (e->kind == Kind::String) return e->s;
  return zuvo::Err{r.invalid_type(*e, "a string")};
}

// Takes the event only if it is null, so after false the caller can read the real value. At the
// end of broken input it also answers false, and the next read reports the syntax error.
bool read_null(JsonReader& r) {
  const Event* e = r.peek();
  if (e && e->kind == Kind::Null) {
    r.take();
    return true;
  }
  return false;
}

namespace {
// Two names are joined by or, three give: one of `a`, `b`, `c`.
std::string one_of(std::span<const std::string_view> variants) {
  std::string s;
  if (variants.size() == 1) return "`" + std::string(variants[0]) + "`";
  if (variants.size() == 2) return "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
  s = "one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) s += (i ? ", `" : "`") + std::string(variants[i]) + "`";
  return s;
}

// Compares names exactly, case included, and answers the position in variants, so the caller's
// list must keep the order of its enumeration.
zuvo::Result<std::size_t> variant_index(JsonReader& r, const Event& name, std::span<const std::string_view> variants) {
  for (std::size_t i = 0; i < variants.size(); ++i)
    if (variants[i] == name.s) return i;
  const std::string message = variants.empty()
                                  ? "unknown variant `" + name.s + "`, there are no variants"
                                  : "unknown variant `" + name.s + "`, expected " + one_of(variants);
  return zuvo::Err{r.at(message, name.end)};
}
}  // namespace

zuvo::Result<std::size_t> read_unit_enum(JsonReader& r, std::span<const std::string_view> variants) {
  const Event* e = r.peek();
  if (!e) return zuvo::Err{r.syntax()};
  if (e->kind == Kind::String) {
    r.take();
    return variant_index(r, *e, variants);
  }
  if (e->kind != Kind::BeginObject) {
    r.take();
    // With positions the complaint points at the first byte of the value; without them it names
    // the type that was found.
    if (r.positions()) return zuvo::Err{r.at("expected value", e->start + 1)};
    return zuvo::Err{r.invalid_type(*e, "string or map")};
  }
  const Event& open = r.take();
  if (!r.positions()) {
    // An already parsed map: exactly one key.
    std::size_t keys = 0;
    int depth = 0;
    // Looks ahead without taking anything and counts keys at depth 0 only, so keys of nested maps
    // do not matter. It walks the event list by pointer and needs the map's closing event to be
    // there.
    for (const Event* p = &open + 1; p->kind != Kind::EndObject || depth > 0; ++p) {
      if (depth == 0 && p->kind == Kind::Key) ++keys;
      if (p->kind == Kind::BeginArray || p->kind == Kind::BeginObject) ++depth;
      if (p->kind == Kind::EndArray || p->kind == Kind::EndObject) --depth;
    }
    if (keys != 1) return zuvo::Err{std::string("invalid value: map, expected map with a single key")};
  }
  const Event* key = r.peek();
  if (!key) return zuvo::Err{r.syntax()};
  // An empty map has its closing event here instead of a key.
  if (key->kind != Kind::Key) return zuvo::Err{r.at("expected value", key->start + 1)};
  r.take();
  auto index = variant_index(r, *key, variants);
  if (!index) return index;
  const Event* value = r.peek();
  if (!value) return zuvo::Err{r.syntax()};
  if (value->kind != Kind::Null) return zuvo::Err{r.invalid_type(*value, "unit")};
  r.take();
  const Event* close = r.peek();
  if (!close) return zuvo::Err{r.syntax()};
  // With positions, this is where a map of more than one key is refused: another key stands where
  // the closing brace is needed.
  if (close->kind != Kind::EndObject) return zuvo::Err{r.at("expected value", r.after_ws(value->end))};
  r.take();
  return index;
}

zuvo::Result<void> read_seq(JsonReader& r, const std::function<zuvo::Result<void>(JsonReader&)>& element) {
  const Event* e = r.peek();
  if (!e) return zuvo::Err{r.syntax()};
  if (e->kind != Kind::BeginArray) {
    r.take();
    return zuvo::Err{r.invalid_type(*e, "a sequence")};
  }
  r.take();
  for (;;) {
    const Event* next = r.peek();
    if (!next) return zuvo::Err{r.syntax()};
    if (next->kind == Kind::EndArray) {
      r.take();
      return zuvo::ok;
    }
    // The callback must take one whole value; if it took nothing, this loop would not end. It is
    // not called for an empty list, and elements handled before an error are not undone.
    if (auto res = element(r); !res) return res;
  }
}

// Fills the fields from a map in any key order, or from a list in the order of fields. The
// callbacks store their results themselves, so after an error some targets may already have been
// set.
zuvo::Result<void> read_struct(JsonReader& r, std::string_view name, std::span<const Field> fields) {
  const Event* e = r.peek();
  if (!e) return zuvo::Err{r.syntax()};
  if (e->kind == Kind::BeginObject) {
    r.take();
    std::vector<bool> seen(fields.size(), false);
    for (;;) {
      const Event* k = r.peek();
      if (!k) return zuvo::Err{r.syntax()};
      if (k->kind == Kind::EndObject) {
        r.take();
        // Only the first missing field is reported, in the order of fields and not of the text.
        for (std::size_t i = 0; i < fields.size(); ++i)
          if (!seen[i] && !fields[i].optional)
            return zuvo::Err{r.at("missing field `" + std::string(fields[i].name) + "`", k->end)};
        return zuvo::ok;
      }
      r.take();
      const auto it = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == k->s; });
      if (it == fields.end()) {
        // The value of an unknown key is passed over whole, however deeply nested, and a repeated
        // unknown key goes unnoticed.
        if (auto res = r.skip_value(); !res) return res;
        continue;
      }
      const auto i = static_cast<std::size_t>(it - fields.begin());
      // Tested before the read, so a second value never overwrites the first. The position is that
      // of the colon after the repeated key.
      if (seen[i]) return zuvo::Err{r.at("duplicate field `" + k->s + "`", r.after_ws(k->end))};
      seen[i] = true;
      if (auto res = it->read(r); !res) return res;
    }
  }
  if (e->kind == Kind::BeginArray) {
    r.take();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Event* next = r.peek();
      if (!next) return zuvo::Err{r.syntax()};
      // The list form does not consult optional: a list that ends early is refused whichever field
      // is due. The number of elements found is i, so two values for five fields give invalid
      // length 2.
      if (next->kind == Kind::EndArray) {
        r.take();
        return zuvo::Err{r.at("invalid length " + std::to_string(i) + ", expected struct " + std::string(name) +
                                  " with " + std::to_string(fields.size()) + (fields.size() == 1 ? " element" : " elements"),
                              next->end)};
      }
      if (auto res = fields[i].read(r); !res) return res;
    }
    const Event* next = r.peek();
    if (!next) return zuvo::Err{r.syntax()};
    if (next->kind == Kind::EndArray) {
      r.take();
      return zuvo::ok;
    }
    // With positions the first surplus element is the fault. Without them the rest is counted
    // first, so seven values for five fields give invalid length 7.
    if (r.positions()) return zuvo::Err{r.at("trailing characters", next->start + 1)};
    std::size_t total = fields.size();
    while (r.peek() && r.peek()->kind != Kind::EndArray) {
      if (auto res = r.skip_value(); !res) return res;
      ++total;
    }
    return zuvo::Err{"invalid length " + std::to_string(total) + ", expected fewer elements in array"};
  }
  r.take();
  return zuvo::Err{r.invalid_type(*e, "struct " + std::string(name))};
}

// Quotes text for error messages. Bytes from 0x80 up are copied as they are, apart from the C1
// control characters handled below.
std::string debug_string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        // This continues the for loop, not the switch; only the default case reaches the code
        // below.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    unsigned cp = c;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
      cp = static_cast<unsigned char>(s[i + 1]);  // C1 control characters
      ++i;
    } else if (c >= 0x20 && c != 0x7F) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out += "\\u{";
    if (cp >= 16) out.push_back(kHex[cp >> 4]);
    out.push_back(kHex[cp & 15]);
    out += "}";
  }
  return out + "\"";
}

}  // namespace zuvo_desktop_lib::recording::detail
