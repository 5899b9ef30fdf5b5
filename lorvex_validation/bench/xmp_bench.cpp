// Times the XMP packet parser against the schema checks that run on its
// result: over the packets found in the given files (or directories, read
// recursively), and over synthetic packets near the parser's node limit.
//
//   xmp_bench [FILE_OR_DIRECTORY ...]
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "metadata/xmp_schemas.hpp"
#include "model/xmp.hpp"

namespace {

// Packets written without a filter: from each "<?xpacket begin" to the end
// of the matching "<?xpacket end ...?>".
std::vector<std::string> packets_in(const std::string& bytes) {
  std::vector<std::string> out;
  size_t pos = 0;
  // A second begin marker before the next end marker becomes part of the current packet. A begin
  // marker with no later end marker stops the search, so any packets after it are not collected.
  while ((pos = bytes.find("<?xpacket begin", pos)) != std::string::npos) {
    size_t end = bytes.find("<?xpacket end", pos);
    if (end == std::string::npos) break;
    size_t close = bytes.find("?>", end);
    if (close == std::string::npos) break;
    out.push_back(bytes.substr(pos, close + 2 - pos));
    // Resuming past "?>" keeps the next search from finding the same end marker again.
    pos = close + 2;
  }
  return out;
}

// All prefixes used by the synthetic bodies are bound on rdf:RDF. The ex prefix is bound to the
// namespace URI that extension_packet declares, so its properties resolve against that schema.
const char* kNamespaces =
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#' xmlns:dc='http://purl.org/dc/elements/1.1/' "
    "xmlns:pdfaid='http://www.aiim.org/pdfa/ns/id/' xmlns:pdfaExtension='http://www.aiim.org/pdfa/ns/extension/' "
    "xmlns:pdfaSchema='http://www.aiim.org/pdfa/ns/schema#' "
    "xmlns:pdfaProperty='http://www.aiim.org/pdfa/ns/property#' xmlns:ex='http://example.com/ns/'";

std::string wrap(const std::string& body) {
  return std::string("<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF ") + kNamespaces + ">" + body +
         "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

// One Bag of dates with `items` items (two nodes each).
std::string array_packet(int items) {
  // pdfaid:part 2 is included so the packet states a conformance part for the schema checks to
  // read.
  std::string body = "<rdf:Description rdf:about=''><pdfaid:part>2</pdfaid:part><dc:date><rdf:Seq>";
  for (int i = 0; i < items; ++i) body += "<rdf:li>2024-01-02T03:04:05Z</rdf:li>";
  return wrap(body + "</rdf:Seq></dc:date></rdf:Description>");
}

// An extension schema declaring `count` properties, and a description using
// each of them.
std::string extension_packet(int count) {
  std::string body =
      "<rdf:Description rdf:about=''><pdfaExtension:schemas><rdf:Bag><rdf:li rdf:parseType='Resource'>"
      "<pdfaSchema:schema>s</pdfaSchema:schema><pdfaSchema:namespaceURI>http://example.com/ns/"
      "</pdfaSchema:namespaceURI><pdfaSchema:prefix>ex</pdfaSchema:prefix><pdfaSchema:property><rdf:Seq>";
  // Properties are named p0, p1, … and declared as Integer, so each one is matched by the element
  // written at 555.
  for (int i = 0; i < count; ++i)
    body += "<rdf:li rdf:parseType='Resource'><pdfaProperty:name>p" + std::to_string(i) +
            "</pdfaProperty:name><pdfaProperty:valueType>Integer</pdfaProperty:valueType>"
            "<pdfaProperty:category>internal</pdfaProperty:category><pdfaProperty:description>d"
            "</pdfaProperty:description></rdf:li>";
  body += "</rdf:Seq></pdfaSchema:property></rdf:li></rdf:Bag></pdfaExtension:schemas></rdf:Description>"
          "<rdf:Description rdf:about=''>";
  // Every property gets the value 1, which fits its declared Integer type, so the checks walk
  // every property.
  for (int i = 0; i < count; ++i) body += "<ex:p" + std::to_string(i) + ">1</ex:p" + std::to_string(i) + ">";
  return wrap(body + "</rdf:Description>");
}

void measure(const char* label, const std::vector<std::string>& packets, int reps) {
  // Packets are parsed once, outside the timed loops, so the checks timing covers schema
  // inspection alone.
  std::vector<lorvex::XmpMetadata> parsed;
  size_t bytes = 0;
  for (const auto& p : packets) {
    bytes += p.size();
    auto xmp = lorvex::parse_xmp(p);
    if (xmp)
      parsed.push_back(std::move(*xmp));
    else if (packets.size() == 1)
      std::printf("%s: %s\n", label, xmp.error().c_str());
  }
  size_t findings = 0;
  double parse = lorvex::bench::best_of(reps, [&] {
    // Packets that fail to parse are timed here as well; the result is thrown away.
    for (const auto& p : packets) (void)lorvex::parse_xmp(p);
  });
  double checks = lorvex::bench::best_of(reps, [&] {
    // The count is reset before each run so it reflects one pass, not the sum over reps.
    findings = 0;
    for (const auto& x : parsed) {
      auto s = lorvex::inspect_xmp_schemas(x);
      findings += s.invalid_predefined_xmp_value_types.size() + s.invalid_extension_xmp_value_types.size();
    }
  });
  // The ratio is checks time over parse time; it prints 0 when parse time is 0.
  std::printf("%-28s %6zu packets %10zu bytes  parse %9.3f ms  checks %9.3f ms  (%.2fx)  %zu entries\n", label,
              packets.size(), bytes, parse * 1e3, checks * 1e3, parse > 0 ? checks / parse : 0.0, findings);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> packets;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path root(argv[i]);
    std::vector<std::filesystem::path> files;
    if (std::filesystem::is_directory(root)) {
      // Every regular file is read whatever its extension, since packets_in keeps only text
      // between the xpacket markers.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(entry.path());
    } else {
      files.push_back(root);
    }
    for (const auto& f : files)
      for (auto& p : packets_in(lorvex::bench::read_all(f.string()))) packets.push_back(std::move(p));
  }
  // The given-files line appears only when some packet was found; both synthetic cases always run.
  if (!packets.empty()) measure("given files", packets, 5);
  // 33000 items makes a packet close to the parser's node limit.
  measure("dates near the node cap", {array_packet(33000)}, 5);
  measure("extension, 5400 properties", {extension_packet(5400)}, 5);
  return 0;
}
