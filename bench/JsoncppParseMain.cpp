// A plain jsoncpp parse of one file, the floor qel-config's load of a large
// file is measured against: the file read into a string in one go, then
// parsed by jsoncpp's default reader. Exit status 0 when it parses.
#include <json/reader.h>

#include <fstream>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    std::string text(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    return in && reader->parse(text.data(), text.data() + text.size(), &value, nullptr) ? 0 : 1;
}
