// NETIMAGE: converts a network description (docs/NETWARE.md) into the flat
// image that NETREQ.EXE, the test requester for DOS, answers from. The text
// is read by the host's own parser, so both builds meet the same network.
//
//   netimage DESCRIPTION IMAGE
//
// The image, numbers low byte first, names zero-padded:
//   "NWI1", shell, vlm, server count
//   per server: name[48], major, minor, host clock, clock[7], answer count,
//     answers (function, subfunction, has subfunction, code), object count (2),
//     objects: name[48], type (2), id (4), property count,
//       properties: name[16], value length (2), value, fault count,
//         faults (segment, code)
//   connection count; per connection: handle (2), server, number (2),
//     login[48], network[4], node[6], mark, default
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/netware_emulator/netware_description.h"

namespace {

std::vector<uint8_t> image;

void Byte(unsigned value) { image.push_back((uint8_t)value); }
void Word(unsigned value) {
  Byte(value & 0xFF);
  Byte((value >> 8) & 0xFF);
}
void Name(const std::string& name, size_t width) {
  for (size_t i = 0; i < width; ++i) Byte(i < name.size() && i + 1 < width ? (uint8_t)name[i] : 0);
}

bool Fail(const char* what) {
  std::fprintf(stderr, "netimage: %s\n", what);
  return false;
}

bool Convert(const NetWareDescription& network) {
  image.assign({'N', 'W', 'I', '1'});
  if (network.servers.size() > 255 || network.connections.size() > 255)
    return Fail("too many servers or connections");
  Byte(network.shell);
  Byte(network.vlm);
  Byte((unsigned)network.servers.size());
  for (const ServerDescription& server : network.servers) {
    Name(server.name, 48);
    Byte(server.major);
    Byte(server.minor);
    Byte(server.hostClock);
    for (uint8_t field : server.clock) Byte(field);
    if (server.answers.size() > 255 || server.objects.size() > 0xFFFF)
      return Fail("too many answers or objects");
    Byte((unsigned)server.answers.size());
    for (const AnswerDescription& answer : server.answers) {
      Byte(answer.function);
      Byte(answer.subfunction < 0 ? 0 : (unsigned)answer.subfunction);
      Byte(answer.subfunction >= 0);
      Byte(answer.code);
    }
    Word((unsigned)server.objects.size());
    for (const ObjectDescription& object : server.objects) {
      Name(object.name, 48);
      Word(object.type);
      Word(object.id & 0xFFFF);
      Word(object.id >> 16);
      if (object.properties.size() > 255) return Fail("too many properties");
      Byte((unsigned)object.properties.size());
      for (const PropertyDescription& property : object.properties) {
        Name(property.name, 16);
        std::vector<uint8_t> value = property.Value();
        Word((unsigned)value.size());
        image.insert(image.end(), value.begin(), value.end());
        Byte((unsigned)property.faults.size());
        for (const auto& [segment, code] : property.faults) {
          Byte(segment);
          Byte(code);
        }
      }
    }
  }
  Byte((unsigned)network.connections.size());
  for (const ConnectionDescription& connection : network.connections) {
    Word(connection.handle);
    Byte((unsigned)connection.server);
    Word(connection.number);
    Name(connection.login, 48);
    for (uint8_t byte : connection.network) Byte(byte);
    for (uint8_t byte : connection.node) Byte(byte);
    Byte(connection.mark);
    Byte(connection.isDefault);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: netimage DESCRIPTION IMAGE\n");
    return 2;
  }
  std::ifstream input(argv[1], std::ios::binary);
  if (!input) {
    Fail("cannot read the description");
    return 1;
  }
  std::stringstream text;
  text << input.rdbuf();
  NetWareDescription network;
  DescriptionError error;
  if (!ParseNetWareDescription(text.str(), &network, &error)) {
    std::fprintf(stderr, "netimage: %s:%d: %s\n", argv[1], error.line, error.message.c_str());
    return 1;
  }
  if (!Convert(network)) return 1;
  std::FILE* output = std::fopen(argv[2], "wb");
  if (output == nullptr || std::fwrite(image.data(), 1, image.size(), output) != image.size() ||
      std::fclose(output) != 0) {
    Fail("cannot write the image");
    return 1;
  }
  return 0;
}
