// Reads the text description of an emulated NetWare network. Every field is
// checked against the limits of the protocol before it is stored, so that
// nothing the file says can make the emulator reach past a buffer.
#include "platform/netware_emulator/netware_description.h"

#include <cstdio>

#include "platform/netware_emulator/description_words.h"

namespace {

// Handles 1 to 8 are the shell's table slots, higher ones the VLM requester's.
constexpr unsigned long kLastShellHandle = 8;

using namespace netware_words;

// Works in one pass over the lines. A server, object or connection line opens a block by setting
// an index, and the statements after it change the entry at that index. References between blocks
// are checked by Resolve once all lines are read. The first error ends the work, and the
// description may then be half filled.
class Parser {
 public:
  Parser(NetWareDescription* description, DescriptionError* error)
      : description_(description), error_(error) {}

  // Returns false at the first error, with the error's line and message set.
  bool Parse(const std::string& text) {
    if (text.size() > kDescriptionFileBytes)
      return Fail("the file is larger than " + std::to_string(kDescriptionFileBytes) + " bytes");
    size_t start = 0;
    line_ = 0;
    // With <= an empty text, or one that ends in a newline, still yields a last empty line, which
    // has no tokens and does nothing. A last line without a newline is read as well; start then
    // becomes size + 1 and the loop ends.
    while (start <= text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string content = text.substr(start, end - start);
      // Lets files with CR LF line ends read like those with LF alone; otherwise the CR would
      // stick to the last word.
      if (!content.empty() && content.back() == '\r') content.pop_back();
      ++line_;
      std::vector<Token> tokens;
      std::string message;
      if (!Tokenize(content, &tokens, &message)) return Fail(message);
      if (!tokens.empty() && !Statement(tokens)) return false;
      start = end + 1;
    }
    // Without a requester line both requesters are loaded. This has to come before Resolve, which
    // checks failures against these two flags.
    if (!requesterSeen_) {
      description_->shell = true;
      description_->vlm = true;
    }
    return Resolve();
  }

 private:
  // Always returns false, so that a statement can report and leave in one step. Functions that
  // return a pointer call it and then return nullptr.
  bool Fail(const std::string& message) {
    error_->line = line_;
    error_->message = message;
    return false;
  }
  // For errors found after the last line has been read. It overwrites the line counter, which is
  // harmless then because no further line is counted.
  bool FailAt(int line, const std::string& message) {
    line_ = line;
    return Fail(message);
  }

  // Counts the arguments without the keyword. The list must not be empty or size() - 1 would wrap
  // around; Parse passes on only lines that have tokens.
  bool Arity(const std::vector<Token>& tokens, size_t least, size_t most, const char* usage) {
    if (tokens.size() - 1 < least || tokens.size() - 1 > most)
      return Fail(std::string("expected \"") + usage + "\"");
    return true;
  }

  // Stores the name in upper case, so every later comparison of names ignores the case used in the
  // file. Quoted and bare words are treated alike. *name is set only when the whole word has
  // passed.
  bool Name(const Token& token, size_t maximum, const char* what, std::string* name) {
    if (token.text.empty() || token.text.size() > maximum)
      return Fail(std::string(what) + " " + Shown(token.text) + " must have 1 to " +
                  std::to_string(maximum) + " characters");
    std::string upper;
    for (char c : token.text) {
      unsigned char u = (unsigned char)c;
      if (u <= 0x20 || u >= 0x7F || c == '"')
        return Fail(std::string(what) + " " + Shown(token.text) +
                    " may hold only printable characters without blanks or quotes");
      upper += (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    }
    *name = upper;
    return true;
  }

  // The number is hexadecimal even without a prefix, so "10" means 16. Two digits at most keep the
  // cast from losing anything.
  bool Byte(const Token& token, const char* what, uint8_t* value) {
    unsigned long number;
    if (!ParseHex(token.text, 1, 2, &number))
      return Fail(std::string(what) + " " + Shown(token.text) +
                  " must be a byte in hexadecimal (00 to FF)");
    *value = (uint8_t)number;
    return true;
  }

  // Returns nullptr after reporting the error, so the caller only has to return false. The pointer
  // is looked up anew for each statement, because adding a server can move the whole vector.
  ServerDescription* CurrentServer(const char* keyword) {
    if (server_ < 0) {
      Fail(std::string("\"") + keyword + "\" belongs inside a server block");
      return nullptr;
    }
    return &description_->servers[(size_t)server_];
  }
  // object_ counts within the objects of server_, so both must be set. Server and Connection reset
  // it, or a later line could reach an entry of the wrong server.
  ObjectDescription* CurrentObject(const char* keyword) {
    if (server_ < 0 || object_ < 0) {
      Fail(std::string("\"") + keyword + "\" belongs to an object (after an \"object\" line)");
      return nullptr;
    }
    return &description_->servers[(size_t)server_].objects[(size_t)object_];
  }
  ConnectionDescription* CurrentConnection(const char* keyword) {
    if (connection_ < 0) {
      Fail(std::string("\"") + keyword + "\" belongs inside a connection block");
      return nullptr;
    }
    return &description_->connections[(size_t)connection_];
  }

  // Chooses the handler by the first word. Handlers get the whole list, so their arguments start
  // at tokens[1].
  bool Statement(const std::vector<Token>& tokens) {
    if (tokens[0].quoted) return Fail("a line must begin with a keyword, not a string");
    std::string keyword = Lower(tokens[0].text);
    if (keyword == "requester") return Requester(tokens);
    if (keyword == "server") return Server(tokens);
    if (keyword == "version") return Version(tokens);
    if (keyword == "clock") return Clock(tokens);
    if (keyword == "answer") return Answer(tokens);
    if (keyword == "object") return Object(tokens);
    if (keyword == "text") return Text(tokens);
    if (keyword == "item") return Item(tokens);
    if (keyword == "bytes") return Bytes(tokens);
    if (keyword == "fault") return Fault(tokens);
    if (keyword == "connection") return Connection(tokens);
    if (keyword == "number") return Number(tokens);
    if (keyword == "login") return Login(tokens);
    // Both address lines share one handler, which tells them apart by the byte count alone.
    if (keyword == "network") return Address(tokens, 4);
    if (keyword == "node") return Address(tokens, 6);
    if (keyword == "mark") return Mark(tokens);
    if (keyword == "default") return Default(tokens);
    if (keyword == "name") return TableName(tokens);
    if (keyword == "fail") return Failure(tokens);
    return Fail("unknown keyword " + Shown(tokens[0].text));
  }

  bool Requester(const std::vector<Token>& tokens) {
    if (!Arity(tokens, 1, 1, "requester none|shell|vlm|both")) return false;
    if (requesterSeen_) return Fail("the requester is already given");
    std::string kind = Lower(tokens[1].text);
    // Sets neither flag but still counts as a requester line, which keeps Parse from loading both
    // by default.
    if (kind == "none") {
    } else if (kind == "shell") {
      description_->shell = true;
    } else if (kind == "vlm") {
      description_->vlm = true;
    } else if (kind == "both") {
      description_->shell = true;
      description_->vlm = true;
    } else {
      return Fail("the requester is none, shell, vlm or both, not " + Shown(tokens[1].text));
    }
    requesterSeen_ = true;
    return true;
  }

  bool Server(const std::vector<Token>& tokens) {
    if (!Arity(tokens, 1, 1, "server NAME")) return false;
    ServerDescription server;
    if (!Name(tokens[1], kDescriptionNameLength, "the server name", &server.name)) return false;
    // Both names are in upper case by now, so "Fs1" and "FS1" are the same server. Resolve relies
    // on names being unique.
    for (const ServerDescription& other : description_->servers)
      if (other.name == server.name) return Fail("server " + server.name + " is described twice");
    server.line = line_;
    description_->servers.push_back(server);
    server_ = (int)description_->servers.size() - 1;
    // The new server has no object yet, and an open connection block ends here as well.
    object_ = -1;
    connection_ = -1;
    return true;
  }

  bool Version(const std::vector<Token>& tokens) {
    ServerDescription* server = CurrentServer("version");
    if (server == nullptr || !Arity(tokens, 1, 1, "version MAJOR.MINOR")) return false;
    const std::string& text = tokens[1].text;
    // Splits at the first dot, so "3.1.1" fails on the second dot in the minor part. The parts are
    // whole numbers, not a fraction: 3.11 is stored as 3 and 11.
    size_t dot = text.find('.');
    unsigned long major;
    unsigned long minor;
    if (dot == std::string::npos || !ParseDecimal(text.substr(0, dot), 255, &major) ||
        !ParseDecimal(text.substr(dot + 1), 255, &minor))
      return Fail("the version " + Shown(text) + " must be MAJOR.MINOR, each 0 to 255 (3.11)");
    server->major = (uint8_t)major;
    server->minor = (uint8_t)minor;
    return true;
  }

  // Splits text into exactly three numbers; the first may be as large as `first`, the other two up
  // to 255. With '-' and 9999, "1993-2-5" gives 1993, 2 and 5.
  bool Fields(const std::string& text, char separator, unsigned long first, unsigned long* values) {
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
      // The last part runs to the end of the text, so a fourth part leaves its separator inside
      // and ParseDecimal refuses it.
      size_t end = i < 2 ? text.find(separator, start) : text.size();
      if (end == std::string::npos) return false;
      if (!ParseDecimal(text.substr(start, end - start), i == 0 ? first : 255, &values[i]))
        return false;
      start = end + 1;
    }
    return true;
  }

  bool Clock(const std::vector<Token>& tokens) {
    ServerDescription* server = CurrentServer("clock");
    if (server == nullptr) return false;
    // Tested before the argument count, because this form has one argument where the other has two
    // or three.
    if (tokens.size() == 2 && Lower(tokens[1].text) == "host") {
      server->hostClock = true;
      return true;
    }
    if (!Arity(tokens, 2, 3, "clock host|YYYY-MM-DD HH:MM:SS [WEEKDAY]")) return false;
    unsigned long date[3];
    unsigned long time[3];
    if (!Fields(tokens[1].text, '-', 9999, date))
      return Fail("the date " + Shown(tokens[1].text) + " must be YEAR-MONTH-DAY");
    // Other widths would be read as some year of the century nobody meant.
    size_t yearDigits = tokens[1].text.find('-');
    if (yearDigits != 2 && yearDigits != 4)
      return Fail("the year " + Shown(tokens[1].text.substr(0, yearDigits)) +
                  " must have two or four digits");
    if (!Fields(tokens[2].text, ':', 255, time))
      return Fail("the time " + Shown(tokens[2].text) + " must be HOUR:MINUTE:SECOND");
    // Stays 0 when no weekday is given and the date does not exist in the calendar. A weekday that
    // is given is stored as it stands, even if it does not match the date.
    unsigned long weekday = 0;
    if (tokens.size() == 4) {
      if (!ParseDecimal(tokens[3].text, 255, &weekday))
        return Fail("the weekday " + Shown(tokens[3].text) + " must be 0 to 255 (0 = Sunday)");
    } else {
      int year = (int)date[0];
      // Years below 80 belong to the 2000s and the rest to the 1900s: 79 becomes 2079 and 80
      // becomes 1980. The full year is needed only to work out the weekday.
      if (year < 100) year += year < 80 ? 2000 : 1900;
      int month = (int)date[1];
      int day = (int)date[2];
      // The month is tested first, since DaysInMonth would index outside its table otherwise. A
      // date such as 1993-2-30 is not refused; it is stored with weekday 0.
      if (month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month))
        weekday = (unsigned long)WeekdayOf(year, month, day);
    }
    // The order is year, month, day, hour, minute, second, weekday. Only the last two digits of
    // the year are kept, so 1993 becomes 93. The other values were limited to 255 and fit their
    // bytes.
    uint8_t clock[7] = {(uint8_t)(date[0] % 100), (uint8_t)date[1], (uint8_t)date[2],
                        (uint8_t)time[0],         (uint8_t)time[1], (uint8_t)time[2],
                        (uint8_t)weekday};
    for (int i = 0; i < 7; ++i) server->clock[i] = clock[i];
    // The last clock line of a server wins, so a fixed time after "clock host" turns the host's
    // clock off again.
    server->hostClock = false;
    return true;
  }

  bool Answer(const std::vector<Token>& tokens) {
    ServerDescription* server = CurrentServer("answer");
    if (server == nullptr || !Arity(tokens, 2, 2, "answer FUNCTION[/SUBFUNCTION] CODE"))
      return false;
    AnswerDescription answer;
    const std::string& request = tokens[1].text;
    size_t slash = request.find('/');
    unsigned long function;
    unsigned long subfunction = 0;
    // Without a slash, substr(0, npos) takes the whole word as the function.
    if (!ParseDecimal(request.substr(0, slash), 255, &function) ||
        (slash != std::string::npos && !ParseDecimal(request.substr(slash + 1), 255, &subfunction)))
      return Fail("the request " + Shown(request) +
                  " must be FUNCTION or FUNCTION/SUBFUNCTION (23/26)");
    answer.function = (uint8_t)function;
    // -1 marks an answer given without a subfunction, which keeps "23" apart from "23/0".
    answer.subfunction = slash == std::string::npos ? -1 : (int)subfunction;
    if (!Byte(tokens[2], "the completion code", &answer.code)) return false;
    // Answers are kept in file order, and a second one for the same request is added rather than
    // refused.
    server->answers.push_back(answer);
    return true;
  }

  bool Object(const std::vector<Token>& tokens) {
    ServerDescription* server = CurrentServer("object");
    if (server == nullptr || !Arity(tokens, 3, 3, "object NAME TYPE ID")) return false;
    ObjectDescription object;
    if (!Name(tokens[1], kDescriptionNameLength, "the object name", &object.name)) return false;
    // The type names are tried before hex, and "user" and "1" store the same type.
    std::string type = Lower(tokens[2].text);
    unsigned long number;
    if (type == "user") {
      object.type = 0x0001;
    } else if (type == "group") {
      object.type = 0x0002;
    } else if (type == "print-queue") {
      object.type = 0x0003;
    } else if (type == "file-server") {
      object.type = 0x0004;
    } else if (ParseHex(tokens[2].text, 1, 4, &number)) {
      object.type = (uint16_t)number;
    } else {
      return Fail("the object type " + Shown(tokens[2].text) +
                  " must be user, group, print-queue, file-server or 4 hex digits");
    }
    if (!ParseHex(tokens[3].text, 1, 8, &number))
      return Fail("the object ID " + Shown(tokens[3].text) + " must be 1 to 8 hex digits");
    object.id = (uint32_t)number;
    // Name and type together must be unique within the server, so a user and a group may share a
    // name. IDs are not compared.
    for (const ObjectDescription& other : server->objects)
      if (other.name == object.name && other.type == object.type)
        return Fail("object " + object.name + " of this type is described twice");
    object.line = line_;
    server->objects.push_back(object);
    // Opens the object: the text, item, bytes and fault lines that follow apply to it.
    object_ = (int)server->objects.size() - 1;
    return true;
  }

  // The object's property of that name, made with `kind` when it is new.
  PropertyDescription* Property(ObjectDescription* object, const Token& token,
                                PropertyDescription::Kind kind) {
    std::string name;
    if (!Name(token, kDescriptionPropertyNameLength, "the property name", &name)) return nullptr;
    for (PropertyDescription& property : object->properties) {
      if (property.name != name) continue;
      // The first line for a property fixes its kind. Later lines of the same kind extend its
      // value, while another kind would mix two layouts in one value.
      if (property.kind != kind) {
        // Indexed by the kind, so the words must stay in the order of the enumerators.
        static const char* const kinds[] = {"text", "items", "bytes"};
        Fail("property " + name + " already holds " + kinds[property.kind]);
        return nullptr;
      }
      return &property;
    }
    PropertyDescription property;
    property.name = name;
    property.kind = kind;
    property.line = line_;
    object->properties.push_back(property);
    // Points into the vector and holds only until the next property is added. The callers finish
    // with it within one statement.
    return &object->properties.back();
  }

  bool TooLong(const std::string& name) {
    return Fail("the value of " + name + " would be longer than " +
                std::to_string(kDescriptionValueBytes) + " bytes (255 segments)");
  }

  bool Text(const std::vector<Token>& tokens) {
    ObjectDescription* object = CurrentObject("text");
    if (object == nullptr || !Arity(tokens, 2, 2, "text PROPERTY \"TEXT\"")) return false;
    if (!tokens[2].quoted) return Fail("the text must be written between double quotes");
    PropertyDescription* property = Property(object, tokens[1], PropertyDescription::kText);
    if (property == nullptr) return false;
    // The extra byte is the terminating zero that Value() adds later; it is not part of text yet.
    if (property->text.size() + tokens[2].text.size() + 1 > kDescriptionValueBytes)
      return TooLong(property->name);
    // Several text lines are joined with nothing between them: "AB" and then "CD" give "ABCD".
    property->text += tokens[2].text;
    return true;
  }

  bool Item(const std::vector<Token>& tokens) {
    ObjectDescription* object = CurrentObject("item");
    if (object == nullptr || !Arity(tokens, 3, 3, "item PROPERTY NUMBER \"TEXT\"")) return false;
    unsigned long number;
    if (!ParseDecimal(tokens[2].text, 255, &number) || number == 0)
      return Fail("the item number " + Shown(tokens[2].text) + " must be 1 to 255");
    if (!tokens[3].quoted) return Fail("the item text must be written between double quotes");
    const std::string& text = tokens[3].text;
    // The length byte written below holds the text size plus 3, so this limit must not exceed 252.
    if (text.size() > kDescriptionItemText)
      return Fail("an item text has at most " + std::to_string(kDescriptionItemText) +
                  " characters");
    PropertyDescription* property = Property(object, tokens[1], PropertyDescription::kItems);
    if (property == nullptr) return false;
    if (property->value.size() + text.size() + 3 > kDescriptionValueBytes)
      return TooLong(property->name);
    // An item is its number, its whole length, the text and a zero. The length counts all four
    // parts: item 1 with "BOB" becomes 01 06 42 4F 42 00. Items follow one another in the order of
    // the file.
    property->value.push_back((uint8_t)number);
    property->value.push_back((uint8_t)(text.size() + 3));
    property->value.insert(property->value.end(), text.begin(), text.end());
    property->value.push_back(0);
    return true;
  }

  bool Bytes(const std::vector<Token>& tokens) {
    ObjectDescription* object = CurrentObject("bytes");
    // The upper limit is the list's own size, so any number of hex words is accepted. With none,
    // the property exists with an empty value.
    if (object == nullptr || !Arity(tokens, 1, tokens.size(), "bytes PROPERTY [HEX ...]"))
      return false;
    PropertyDescription* property = Property(object, tokens[1], PropertyDescription::kBytes);
    if (property == nullptr) return false;
    for (size_t t = 2; t < tokens.size(); ++t) {
      const std::string& hex = tokens[t].text;
      // An even length keeps hex[i + 1] below inside the word. A 0x prefix is not taken here,
      // since x is no hex digit.
      if (tokens[t].quoted || hex.size() % 2 != 0)
        return Fail("the bytes " + Shown(hex) + " must be pairs of hex digits");
      for (size_t i = 0; i < hex.size(); i += 2) {
        int high = HexDigit(hex[i]);
        int low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
          return Fail("the bytes " + Shown(hex) + " must be pairs of hex digits");
        // Checked for each byte, because one line may add many and earlier lines may have filled
        // part of the value.
        if (property->value.size() + 1 > kDescriptionValueBytes) return TooLong(property->name);
        property->value.push_back((uint8_t)(high * 16 + low));
      }
    }
    return true;
  }

  bool Fault(const std::vector<Token>& tokens) {
    ObjectDescription* object = CurrentObject("fault");
    if (object == nullptr || !Arity(tokens, 3, 3, "fault PROPERTY SEGMENT CODE")) return false;
    std::string name;
    if (!Name(tokens[1], kDescriptionPropertyNameLength, "the property name", &name)) return false;
    PropertyDescription* property = nullptr;
    // At most one property can match, since Property() extends an existing one instead of adding a
    // second of the same name.
    for (PropertyDescription& candidate : object->properties)
      if (candidate.name == name) property = &candidate;
    if (property == nullptr)
      return Fail("property " + name + " of object " + object->name +
                  " must be described before its fault");
    unsigned long segment;
    if (!ParseDecimal(tokens[2].text, 255, &segment) || segment == 0)
      return Fail("the segment " + Shown(tokens[2].text) + " must be 1 to 255");
    uint8_t code;
    if (!Byte(tokens[3], "the completion code", &code)) return false;
    // A second fault for the same segment replaces the first. The segment is not compared with the
    // length of the value, which later lines may still extend.
    property->faults[(uint8_t)segment] = code;
    return true;
  }

  bool Connection(const std::vector<Token>& tokens) {
    if (!Arity(tokens, 2, 2, "connection HANDLE SERVER")) return false;
    ConnectionDescription connection;
    unsigned long handle;
    // Handle 0 is refused. The handle also decides which requester the connection belongs to, by
    // comparison with kLastShellHandle.
    if (!ParseDecimal(tokens[1].text, 65535, &handle) || handle == 0)
      return Fail("the connection handle " + Shown(tokens[1].text) + " must be 1 to 65535");
    connection.handle = (uint16_t)handle;
    for (const ConnectionDescription& other : description_->connections)
      if (other.handle == connection.handle)
        return Fail("connection " + std::to_string(handle) + " is described twice");
    // Only the name is stored here; Resolve looks the server up, so a connection may stand before
    // its server in the file.
    if (!Name(tokens[2], kDescriptionNameLength, "the server name", &connection.serverName))
      return false;
    connection.line = line_;
    description_->connections.push_back(connection);
    connection_ = (int)description_->connections.size() - 1;
    // Closes the server block, so an object or version line after this one needs a new server line
    // first.
    server_ = -1;
    object_ = -1;
    return true;
  }

  bool Number(const std::vector<Token>& tokens) {
    ConnectionDescription* connection = CurrentConnection("number");
    if (connection == nullptr || !Arity(tokens, 1, 1, "number CONNECTION-NUMBER")) return false;
    unsigned long number;
    if (!ParseDecimal(tokens[1].text, 65535, &number))
      return Fail("the connection number " + Shown(tokens[1].text) + " must be 0 to 65535");
    connection->number = (uint16_t)number;
    // Zero is a valid number, so a separate flag records that the line was given. Resolve refuses
    // a connection without it.
    connection->hasNumber = true;
    return true;
  }

  bool Login(const std::vector<Token>& tokens) {
    ConnectionDescription* connection = CurrentConnection("login");
    if (connection == nullptr || !Arity(tokens, 1, 1, "login OBJECT")) return false;
    if (!Name(tokens[1], kDescriptionNameLength, "the object name", &connection->login))
      return false;
    // Kept so that Resolve can point at the login line, not the connection line, when the object
    // is missing.
    connection->loginLine = line_;
    return true;
  }

  bool Address(const std::vector<Token>& tokens, size_t bytes) {
    const char* keyword = bytes == 4 ? "network" : "node";
    ConnectionDescription* connection = CurrentConnection(keyword);
    if (connection == nullptr) return false;
    // The exact length is what keeps the digit indexes in the loop within the word. No prefix is
    // allowed, so network 26 is written 0000001A.
    if (tokens.size() != 2 || tokens[1].text.size() != bytes * 2)
      return Fail(std::string("expected \"") + keyword + " " + std::to_string(bytes * 2) +
                  " hex digits\"");
    uint8_t* target = bytes == 4 ? connection->network : connection->node;
    for (size_t i = 0; i < bytes; ++i) {
      int high = HexDigit(tokens[1].text[2 * i]);
      int low = HexDigit(tokens[1].text[2 * i + 1]);
      if (high < 0 || low < 0)
        return Fail("the address " + Shown(tokens[1].text) + " must be hex digits");
      target[i] = (uint8_t)(high * 16 + low);
    }
    return true;
  }

  // The shell's tables have slots for handles 1 to 8 only.
  bool ShellSlot(const ConnectionDescription& connection, const char* keyword) {
    if (connection.handle <= kLastShellHandle) return true;
    return Fail(std::string("\"") + keyword +
                "\" is for the shell's handles 1 to 8, not VLM handle " +
                std::to_string(connection.handle));
  }

  bool Mark(const std::vector<Token>& tokens) {
    ConnectionDescription* connection = CurrentConnection("mark");
    if (connection == nullptr || !Arity(tokens, 1, 1, "mark HEX") ||
        !ShellSlot(*connection, "mark"))
      return false;
    return Byte(tokens[1], "the in-use mark", &connection->mark);
  }

  bool TableName(const std::vector<Token>& tokens) {
    ConnectionDescription* connection = CurrentConnection("name");
    if (connection == nullptr || !Arity(tokens, 1, 1, "name \"TEXT\"") ||
        !ShellSlot(*connection, "name"))
      return false;
    if (!tokens[1].quoted) return Fail("the name must be written between double quotes");
    // The text does not go through Name(), so its case, blanks and special bytes are kept, and it
    // may be empty. The flag set below tells an empty entry from one that was not given.
    if (tokens[1].text.size() > kDescriptionNameLength)
      return Fail("a server name table entry has at most " +
                  std::to_string(kDescriptionNameLength) + " characters");
    connection->hasTableName = true;
    connection->tableName = tokens[1].text;
    return true;
  }

  bool Failure(const std::vector<Token>& tokens) {
    if (!Arity(tokens, 2, 2, "fail CALL CODE")) return false;
    std::string call;
    for (char c : tokens[1].text) call += (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    // Two slots, because "10/7" stands for two calls at once; an unused slot stays null and is
    // skipped below.
    CallFailure* failures[2] = {nullptr, nullptr};
    bool shellCall = false;
    // These two calls, 40/1 and 43/4 concern the whole description, so their lines may stand
    // anywhere. The 10/ calls need an open connection block.
    if (call == "EF03" || call == "EF04") {
      shellCall = true;
      failures[0] =
          call == "EF03" ? &description_->connectionTable : &description_->serverNameTable;
    } else if (call == "40/1") {
      failures[0] = &description_->probe;
    } else if (call == "43/4") {
      failures[0] = &description_->defaultConnection;
    } else if (call == "10/7" || call == "10/7/8" || call == "10/7/13" || call == "10/13") {
      std::string keyword = "fail " + call;
      ConnectionDescription* connection = CurrentConnection(keyword.c_str());
      if (connection == nullptr) return false;
      if (connection->handle <= kLastShellHandle)
        return Fail("\"" + keyword + "\" is for VLM handles above 8, not shell handle " +
                    std::to_string(connection->handle));
      if (call == "10/13") {
        failures[0] = &connection->nameFailure;
      } else {
        // "10/7" passes both tests and sets both failures, "10/7/8" sets only the version's and
        // "10/7/13" only the number's.
        if (call != "10/7/13") failures[0] = &connection->versionFailure;
        if (call != "10/7/8") failures[1] = &connection->numberFailure;
      }
    } else {
      return Fail("the call " + Shown(tokens[1].text) +
                  " must be EF03, EF04, 40/1, 43/4, 10/7, 10/7/8, 10/7/13 or 10/13");
    }
    unsigned long code;
    if (!ParseHex(tokens[2].text, 1, 4, &code))
      return Fail("the failure code " + Shown(tokens[2].text) + " must be 1 to 4 hex digits");
    // A VLM call that returns AX = 0 has succeeded; the shell's fails by its carry flag.
    if (code == 0 && !shellCall)
      return Fail("a VLM call that returns 0000 succeeds: give another code");
    for (CallFailure* failure : failures) {
      if (failure == nullptr) continue;
      // "10/7/8" and "10/7/13" can be given together, but "10/7" after either of them is refused,
      // because one of its two failures is already set.
      if (failure->fails) return Fail("a failure of " + call + " is already given");
      failure->fails = true;
      failure->code = (uint16_t)code;
      failure->line = line_;
    }
    return true;
  }

  bool Default(const std::vector<Token>& tokens) {
    ConnectionDescription* connection = CurrentConnection("default");
    if (connection == nullptr || !Arity(tokens, 0, 0, "default")) return false;
    bool shell = connection->handle <= kLastShellHandle;
    // The shell and the VLM requester can each have one default. The connection itself is left out
    // of the search, so repeating the line in the same block does no harm.
    for (const ConnectionDescription& other : description_->connections)
      if (&other != connection && other.isDefault && (other.handle <= kLastShellHandle) == shell)
        return Fail(std::string("connection ") + std::to_string(other.handle) +
                    " is already the default of the " + (shell ? "shell" : "VLM requester"));
    connection->isDefault = true;
    return true;
  }

  // A failure of a call that no loaded requester answers would never show.
  bool Needs(const CallFailure& failure, const char* call, bool shell) {
    // True when no failure is given or the requester that `shell` selects is loaded. It can be
    // asked only after the last line, as the requester line may stand anywhere.
    if (!failure.fails || (shell ? description_->shell : description_->vlm)) return true;
    return FailAt(failure.line, std::string("\"fail ") + call + "\" needs " +
                                    (shell ? "the shell (requester shell or both)"
                                           : "the VLM requester (requester vlm or both)"));
  }

  // Names that refer to other blocks, which may stand anywhere in the file.
  bool Resolve() {
    if (!Needs(description_->connectionTable, "EF03", true) ||
        !Needs(description_->serverNameTable, "EF04", true) ||
        !Needs(description_->probe, "40/1", false) ||
        !Needs(description_->defaultConnection, "43/4", false))
      return false;
    for (ConnectionDescription& connection : description_->connections) {
      bool found = false;
      // Runs through all servers without stopping early; their names are unique, so at most one
      // matches.
      for (size_t s = 0; s < description_->servers.size(); ++s) {
        if (description_->servers[s].name != connection.serverName) continue;
        connection.server = s;
        found = true;
      }
      if (!found)
        return FailAt(connection.line, "connection " + std::to_string(connection.handle) +
                                           " names server " + connection.serverName +
                                           ", which is not described");
      if (!connection.hasNumber)
        return FailAt(connection.line, "connection " + std::to_string(connection.handle) +
                                           " has no \"number\" line");
      // Failures given as 10/7/8 or 10/7/13 are also reported as 10/7 here, with the line they
      // were given on.
      if (!Needs(connection.versionFailure, "10/7", false) ||
          !Needs(connection.numberFailure, "10/7", false) ||
          !Needs(connection.nameFailure, "10/13", false))
        return false;
      // Name() refuses an empty name, so an empty login means that the connection has no login
      // line.
      if (connection.login.empty()) continue;
      bool known = false;
      // An object of any type will do, as only the name is compared. connection.server may be used
      // as an index because the search above found it.
      for (const ObjectDescription& object : description_->servers[connection.server].objects)
        if (object.name == connection.login) known = true;
      if (!known)
        return FailAt(connection.loginLine,
                      "server " + connection.serverName + " has no object " + connection.login);
    }
    return true;
  }

  NetWareDescription* description_;
  DescriptionError* error_;
  // Counted from 1; it is 0 until the first line is read.
  int line_ = 0;
  // Indexes of the open blocks, or -1 for none. Indexes stay valid when the vectors grow, which
  // pointers would not. An open connection and an open server exclude each other.
  int server_ = -1;
  int object_ = -1;
  int connection_ = -1;
  bool requesterSeen_ = false;
};

}  // namespace

// The zero that ends a text is added here and not when the line is read, so that further text
// lines can still be appended. Empty text gives a single zero byte; items and bytes are returned
// as they were built.
std::vector<uint8_t> PropertyDescription::Value() const {
  if (kind != kText) return value;
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

bool ParseNetWareDescription(const std::string& text, NetWareDescription* description,
                             DescriptionError* error) {
  // Parsed into a local first, so the caller gets either a complete description or a freshly reset
  // one, but not a half-read one. *error is written only on failure.
  NetWareDescription parsed;
  Parser parser(&parsed, error);
  if (!parser.Parse(text)) {
    *description = NetWareDescription{};
    return false;
  }
  *description = parsed;
  return true;
}
