#pragma once

// Builders of the files the attachment tests read: zip packages (stored or DEFLATE entries, with
// sizes that can lie), office packages on top of them, and small PDFs with text pages, an
// encrypted one and compressed ones included (zeros compressed a thousandfold for the bombs). Header-only; shared by the unit tests, the peer tests and the benchmark.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace mcpkit::test {

/// Raw DEFLATE (no zlib wrapper) of data at the given level.
inline std::string deflateRaw(const std::string& data, int level = 9) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
    throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

struct ZipEntry {
  std::string name;
  std::string data;
  /// 0 stored, 8 DEFLATE, anything else written as given.
  int method = 8;
  /// The uncompressed size the directory claims (the real one when absent).
  std::optional<uint32_t> declaredSize;
  /// The bytes written as the entry's data (the stored or deflated data when absent).
  std::optional<std::string> rawData;
  /// Leaves the local header's signature out.
  bool breakLocalHeader = false;
  /// A directory record only, pointing at the data of the earlier entry of this name.
  std::optional<std::string> sameDataAs = {};
};

class ZipBuilder {
public:
  ZipBuilder& add(std::string name, std::string data, int method = 8) {
    entries_.push_back({std::move(name), std::move(data), method, {}, {}, false});
    return *this;
  }
  ZipBuilder& add(ZipEntry entry) {
    entries_.push_back(std::move(entry));
    return *this;
  }
  /// A comment of that many bytes after the end record.
  ZipBuilder& comment(std::size_t bytes) {
    comment_ = bytes;
    return *this;
  }
  /// The total the end record states (the number of entries when absent).
  ZipBuilder& statedTotal(uint16_t total) {
    statedTotal_ = total;
    return *this;
  }

  std::string build() const {
    std::string out;
    std::string directory;
    struct Written {
      uint32_t offset, compressed, size;
      int method;
    };
    std::map<std::string, Written> written;
    for (const ZipEntry& entry : entries_) {
      if (entry.sameDataAs) {
        const Written& data = written.at(*entry.sameDataAs);
        record(directory, entry.name, data.method, data.compressed, data.size, data.offset);
        continue;
      }
      const std::string data = entry.rawData ? *entry.rawData
                               : entry.method == 8 ? deflateRaw(entry.data)
                                                   : entry.data;
      const uint32_t size = entry.declaredSize.value_or(static_cast<uint32_t>(entry.data.size()));
      const uint32_t offset = static_cast<uint32_t>(out.size());
      written[entry.name] = {offset, static_cast<uint32_t>(data.size()), size, entry.method};
      u32(out, entry.breakLocalHeader ? 0x12345678 : 0x04034B50);
      u16(out, 20);
      u16(out, 0);
      u16(out, static_cast<uint16_t>(entry.method));
      u16(out, 0);
      u16(out, 0);
      u32(out, 0);
      u32(out, static_cast<uint32_t>(data.size()));
      u32(out, size);
      u16(out, static_cast<uint16_t>(entry.name.size()));
      u16(out, 0);
      out += entry.name;
      out += data;
      record(directory, entry.name, entry.method, static_cast<uint32_t>(data.size()), size, offset);
    }
    const uint32_t directoryOffset = static_cast<uint32_t>(out.size());
    out += directory;
    const uint16_t total = statedTotal_.value_or(static_cast<uint16_t>(entries_.size()));
    u32(out, 0x06054B50);
    u16(out, 0);
    u16(out, 0);
    u16(out, total);
    u16(out, total);
    u32(out, static_cast<uint32_t>(directory.size()));
    u32(out, directoryOffset);
    u16(out, static_cast<uint16_t>(comment_ > 65535 ? 65535 : comment_));
    out += std::string(comment_, 'c');
    return out;
  }

  static void record(std::string& directory, const std::string& name, int method, uint32_t compressed,
                     uint32_t size, uint32_t offset) {
    u32(directory, 0x02014B50);
    u16(directory, 20);
    u16(directory, 20);
    u16(directory, 0);
    u16(directory, static_cast<uint16_t>(method));
    u16(directory, 0);
    u16(directory, 0);
    u32(directory, 0);
    u32(directory, compressed);
    u32(directory, size);
    u16(directory, static_cast<uint16_t>(name.size()));
    u16(directory, 0);
    u16(directory, 0);
    u16(directory, 0);
    u16(directory, 0);
    u32(directory, 0);
    u32(directory, offset);
    directory += name;
  }

  static void u16(std::string& out, uint16_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
  }
  static void u32(std::string& out, uint32_t value) {
    u16(out, static_cast<uint16_t>(value & 0xFFFF));
    u16(out, static_cast<uint16_t>(value >> 16));
  }

private:
  std::vector<ZipEntry> entries_;
  std::size_t comment_ = 0;
  std::optional<uint16_t> statedTotal_;
};

/// A word-processing package whose body holds the given XML inside <w:body>.
inline std::string docx(const std::string& bodyXML) {
  return ZipBuilder()
      .add("[Content_Types].xml", "<Types/>")
      .add("word/document.xml",
           "<?xml version=\"1.0\"?><w:document "
           "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
               bodyXML + "</w:body></w:document>")
      .build();
}

/// One paragraph of text runs.
inline std::string paragraph(const std::string& text) {
  return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

struct Sheet {
  std::string name;
  std::string rowsXML;
};

/// A spreadsheet package with shared strings, styles and sheets reached through relationships.
inline std::string xlsx(const std::vector<Sheet>& sheets, const std::vector<std::string>& shared,
                        const std::string& stylesXML = "") {
  std::string workbook = "<workbook xmlns:r=\"r\"><sheets>";
  std::string rels = "<Relationships>";
  ZipBuilder zip;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    workbook += "<sheet name=\"" + sheets[i].name + "\" sheetId=\"" + n + "\" r:id=\"rId" + n +
                "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Target=\"worksheets/s" + n + ".xml\"/>";
    zip.add("xl/worksheets/s" + n + ".xml",
            "<worksheet><sheetData>" + sheets[i].rowsXML + "</sheetData></worksheet>");
  }
  workbook += "</sheets></workbook>";
  rels += "</Relationships>";
  std::string strings = "<sst>";
  for (const std::string& s : shared)
    strings += "<si><t>" + s + "</t></si>";
  strings += "</sst>";
  zip.add("xl/workbook.xml", workbook)
      .add("xl/_rels/workbook.xml.rels", rels)
      .add("xl/sharedStrings.xml", strings);
  if (!stylesXML.empty())
    zip.add("xl/styles.xml", stylesXML);
  return zip.build();
}

/// `count` pseudo-random lower-case letters: text that DEFLATE shrinks about as much as real prose.
inline std::string letters(std::size_t count, uint32_t seed = 1) {
  std::string out(count, 'a');
  for (char& c : out) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>('a' + (seed >> 16) % 26);
  }
  return out;
}

/// The spreadsheet column name of a zero-based index (0 A, 26 AA).
inline std::string columnName(int index) {
  std::string name;
  for (++index; index > 0; index = (index - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (index - 1) % 26));
  return name;
}

/// A small workbook whose one row has `cells` cells, A1 onward, each showing the one shared string
/// of `stringBytes` letters: every part passes the zip reader's ratio check, and the row's text is
/// cells times the string.
inline std::string sharedStringRow(std::size_t stringBytes, int cells) {
  std::string row = "<row r=\"1\">";
  for (int i = 0; i < cells; ++i)
    row += "<c r=\"" + columnName(i) + "1\" t=\"s\"><v>0</v></c>";
  row += "</row>";
  return ZipBuilder()
      .add("xl/workbook.xml", R"(<workbook><sheets><sheet name="S"/></sheets></workbook>)")
      .add("xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + row + "</sheetData></worksheet>")
      .add("xl/sharedStrings.xml", "<sst><si><t>" + letters(stringBytes) + "</t></si></sst>")
      .build();
}

/// One content stream of a PDF page: its data and the dictionary entries it has besides /Length.
struct PDFStream {
  std::string data;
  std::string entries;
};

/// A PDF's header and the given objects, numbered from 1, each after its `beforeHeader` text;
/// offsets gets where each object's header starts.
inline std::string pdfObjectsWritten(const std::string& version, const std::vector<std::string>& objects,
                                     const std::map<int, std::string>& beforeHeader,
                                     std::vector<std::size_t>& offsets) {
  std::string out = "%PDF-" + version + "\n";
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (const auto found = beforeHeader.find(static_cast<int>(i + 1)); found != beforeHeader.end())
      out += found->second;
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  return out;
}

/// A PDF of the given objects, numbered from 1 (the first is the catalog), with its cross-reference
/// table; `trailer` is added to the trailer dictionary; `beforeHeader` is written before the
/// header of the objects it numbers, where the table's entries do not point.
inline std::string pdfOfObjects(const std::vector<std::string>& objects, const std::string& trailer = "",
                                const std::map<int, std::string>& beforeHeader = {}) {
  std::vector<std::size_t> offsets;
  std::string out = pdfObjectsWritten("1.4", objects, beforeHeader, offsets);
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    std::string number = std::to_string(offset);
    out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailer;
  out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

/// A PDF of the given objects, numbered from 1 (the first is the catalog), whose cross-reference
/// section is a stream, as writers since PDF 1.5 make it: Flate with the PNG "up" predictor.
inline std::string pdfOfObjectsWithXRefStream(const std::vector<std::string>& objects,
                                              const std::map<int, std::string>& beforeHeader = {});

/// The file with an incremental update that gives the numbered objects new definitions.
inline std::string pdfUpdated(const std::string& pdf,
                              const std::vector<std::pair<int, std::string>>& objects) {
  std::string out = pdf;
  const std::size_t previous = std::stoul(pdf.substr(pdf.rfind("startxref") + 10));
  std::string table;
  for (const auto& [number, text] : objects) {
    std::string offset = std::to_string(out.size());
    table += std::to_string(number) + " 1\n" + std::string(10 - offset.size(), '0') + offset +
             " 00000 n \n";
    out += std::to_string(number) + " 0 obj\n" + text + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n" + table + "trailer\n<< /Size 200 /Root 1 0 R /Prev " + std::to_string(previous) +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

/// A PDF of one page per content stream, in Helvetica as /F1. With `encrypted` the document
/// carries a standard security handler whose user password is not empty.
inline std::string pdfOfStreams(const std::vector<PDFStream>& streams, bool encrypted = false) {
  std::vector<std::string> objects;
  const std::size_t pageCount = streams.size();
  std::string kids;
  for (std::size_t i = 0; i < pageCount; ++i)
    kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pageCount) +
                    " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (std::size_t i = 0; i < pageCount; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font "
                      "<< /F1 3 0 R >> >> /Contents " +
                      std::to_string(5 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(streams[i].data.size()) + " " +
                      streams[i].entries + " >>\nstream\n" + streams[i].data + "\nendstream");
  }
  std::string trailer;
  if (encrypted) {
    objects.push_back("<< /Filter /Standard /V 1 /R 2 /O <" + std::string(64, 'A') + "> /U <" +
                      std::string(64, '7') + "> /P -44 >>");
    trailer = " /Encrypt " + std::to_string(objects.size()) + " 0 R /ID [<" + std::string(32, '1') +
              "> <" + std::string(32, '1') + ">]";
  }
  return pdfOfObjects(objects, trailer);
}

/// The content stream that shows `text` (an empty text shows nothing; a text with line feeds is
/// set as lines down the page).
inline std::string pdfContent(const std::string& text) {
  if (text.find('\n') == std::string::npos)
    return text.empty() ? std::string() : "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET";
  std::string content = "BT /F1 7 Tf 7.5 TL 36 760 Td";
  std::size_t start = 0;
  for (bool first = true; start <= text.size(); first = false) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    content += std::string(first ? "" : " T*") + " (" + text.substr(start, end - start) + ") Tj";
    start = end + 1;
  }
  return content + " ET";
}

/// A PDF whose pages show the given texts (see pdfContent).
inline std::string pdf(const std::vector<std::string>& pages, bool encrypted = false) {
  std::vector<PDFStream> streams;
  for (const std::string& page : pages)
    streams.push_back({pdfContent(page), ""});
  return pdfOfStreams(streams, encrypted);
}

/// Bytes in the zlib format (header, DEFLATE, Adler-32).
inline std::string deflateZlib(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                9) != Z_OK)
    throw std::runtime_error("compress2");
  out.resize(size);
  return out;
}

inline std::string pdfOfObjectsWithXRefStream(const std::vector<std::string>& objects,
                                              const std::map<int, std::string>& beforeHeader) {
  std::vector<std::size_t> offsets;
  std::string out = pdfObjectsWritten("1.5", objects, beforeHeader, offsets);
  const std::size_t xref = out.size();
  offsets.push_back(xref);
  // Rows of type (1 byte), offset (4) and generation (2), each after the predictor's tag 2 ("up":
  // each byte the difference from the byte above it).
  std::string rows, above(7, '\0');
  const auto row = [&](int type, std::size_t offset, int generation) {
    std::string entry = {static_cast<char>(type),
                         static_cast<char>(offset >> 24), static_cast<char>(offset >> 16),
                         static_cast<char>(offset >> 8), static_cast<char>(offset),
                         static_cast<char>(generation >> 8), static_cast<char>(generation)};
    rows += '\2';
    for (std::size_t i = 0; i < entry.size(); ++i)
      rows += static_cast<char>(entry[i] - above[i]);
    above = entry;
  };
  row(0, 0, 65535);
  for (const std::size_t offset : offsets)
    row(1, offset, 0);
  const std::string data = deflateZlib(rows);
  out += std::to_string(objects.size() + 1) + " 0 obj\n<< /Type /XRef /Size " +
         std::to_string(objects.size() + 2) + " /W [1 4 2] /Root 1 0 R /Filter /FlateDecode " +
         "/DecodeParms << /Predictor 12 /Columns 7 >> /Length " + std::to_string(data.size()) +
         " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return out;
}

/// Codes packed most significant bit first, each with its width, as an LZW stream holds them.
inline std::string packedCodes(const std::vector<std::pair<unsigned, unsigned>>& codes) {
  std::string out;
  uint32_t bits = 0;
  unsigned count = 0;
  for (const auto& [code, width] : codes) {
    bits = (bits << width) | code;
    count += width;
    while (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
    bits &= (1u << count) - 1;
  }
  if (count > 0)
    out.push_back(static_cast<char>((bits << (8 - count)) & 0xFF));
  return out;
}

/// An LZW stream of text under 250 bytes written as one 9-bit code per byte, then the end code.
inline std::string lzwLiterals(const std::string& text) {
  std::vector<std::pair<unsigned, unsigned>> codes = {{256, 9}};
  for (unsigned char c : text)
    codes.emplace_back(c, 9);
  codes.emplace_back(257, 9);
  return packedCodes(codes);
}

/// The LZW stream densest in zero bytes: per table, a zero and then every new code in turn, each
/// one byte longer than the one before (about 7.4 MB from 5.4 KB), then the clear code; `tables`
/// times, then the end code. The code widths follow the table as PDF's decoder grows it.
inline std::string lzwOfZeros(int tables) {
  std::vector<std::pair<unsigned, unsigned>> codes;
  for (int table = 0; table < tables; ++table) {
    unsigned width = 9;
    codes.emplace_back(0, width);
    for (unsigned next = 258; next < 4095;) {
      codes.emplace_back(next, width);
      ++next;
      if (next + 1 == 512)
        width = 10;
      else if (next + 1 == 1024)
        width = 11;
      else if (next + 1 == 2048)
        width = 12;
    }
    codes.emplace_back(256, width);
  }
  codes.emplace_back(257, 9);
  return packedCodes(codes);
}

/// RunLength data: `runs` runs of 128 copies of byte, then the end marker.
inline std::string runLengthRuns(std::size_t runs, char byte = '\0') {
  std::string out;
  out.reserve(runs * 2 + 1);
  for (std::size_t i = 0; i < runs; ++i) {
    out.push_back(static_cast<char>(129));
    out.push_back(byte);
  }
  out.push_back(static_cast<char>(128));
  return out;
}

/// RunLength data that copies text as it is (runs of at most 128 bytes), then the end marker.
inline std::string runLengthCopy(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += 128) {
    const std::string piece = text.substr(at, 128);
    out.push_back(static_cast<char>(piece.size() - 1));
    out += piece;
  }
  out.push_back(static_cast<char>(128));
  return out;
}

/// ASCIIHex of data, with a line break every 64 digits and ">" at the end.
inline std::string asciiHex(const std::string& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
    if (i % 32 == 31)
      out.push_back('\n');
  }
  return out + ">";
}

/// ASCII85 of data ("z" for four zero bytes), "~>" at the end.
inline std::string ascii85(const std::string& data) {
  std::string out;
  for (std::size_t at = 0; at < data.size(); at += 4) {
    const std::size_t n = std::min<std::size_t>(4, data.size() - at);
    uint32_t group = 0;
    for (std::size_t i = 0; i < 4; ++i)
      group = group << 8 | (i < n ? static_cast<unsigned char>(data[at + i]) : 0u);
    if (n == 4 && group == 0) {
      out.push_back('z');
      continue;
    }
    char five[5];
    for (int i = 4; i >= 0; --i) {
      five[i] = static_cast<char>('!' + group % 85);
      group /= 85;
    }
    out.append(five, n + 1);
  }
  return out + "~>";
}

/// A zlib stream of `mebibytes` MiB of zero bytes, about a thousandth of that in size: made in a
/// moment from one flushed mebibyte repeated (after a full flush the compressor writes the same
/// bytes for the same input), with the Adler-32 of the whole.
inline std::string zlibOfZeros(std::size_t mebibytes) {
  const std::string zeros(1u << 20, '\0');
  z_stream stream{};
  if (deflateInit(&stream, 9) != Z_OK)
    throw std::runtime_error("deflateInit");
  const auto run = [&](const std::string& in, int flush) {
    std::string out(deflateBound(&stream, static_cast<uLong>(in.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    stream.avail_in = static_cast<uInt>(in.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, flush);
    out.resize(out.size() - stream.avail_out);
    return out;
  };
  std::string out = run(zeros, Z_FULL_FLUSH);
  const std::string repeated = run(zeros, Z_FULL_FLUSH);
  std::string tail = run(std::string(), Z_FINISH);
  deflateEnd(&stream);
  for (std::size_t i = 2; i < mebibytes; ++i)
    out += repeated;
  if (mebibytes > 1)
    out += repeated;
  const uLong one = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.data()),
                            static_cast<uInt>(zeros.size()));
  uLong whole = one;
  for (std::size_t i = 1; i < mebibytes; ++i)
    whole = adler32_combine(whole, one, static_cast<z_off_t>(zeros.size()));
  tail.resize(tail.size() - 4);
  for (int shift = 24; shift >= 0; shift -= 8)
    tail.push_back(static_cast<char>((whole >> shift) & 0xFF));
  return out + tail;
}

/// A zlib stream of data with a full flush every `every` input bytes: each flush ends the
/// compressor's block, so the stream expands about `every` / 26 times however alike the data is (a
/// hostile stream that keeps under the reader's ratio bound and still expands far).
inline std::string zlibFlushedEvery(const std::string& data, std::size_t every) {
  z_stream stream{};
  if (deflateInit(&stream, 9) != Z_OK)
    throw std::runtime_error("deflateInit");
  std::string out;
  std::string chunk(deflateBound(&stream, static_cast<uLong>(every)) + 64, '\0');
  for (std::size_t at = 0; at <= data.size(); at += every) {
    const std::size_t n = std::min(every, data.size() - std::min(at, data.size()));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + std::min(at, data.size())));
    stream.avail_in = static_cast<uInt>(n);
    const bool last = at + every > data.size();
    do {
      stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
      stream.avail_out = static_cast<uInt>(chunk.size());
      deflate(&stream, last ? Z_FINISH : Z_FULL_FLUSH);
      out.append(chunk.data(), chunk.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

/// How doublingFormObjects writes its forms: the entry that gives their subtype, the name their
/// resources bind the form before by and the name their content draws; and whether the page draws
/// the top form itself or its one annotation's appearance (a stream with a bounding box and no
/// subtype, object 8 + levels) does.
struct DoublingForms {
  std::string subtype = " /Subtype /Form";
  std::string bound = "X";
  std::string drawn = "X";
  bool byAppearance = false;
};

/// The objects of a one-page PDF whose page draws the form /X of its resources once: a form that
/// draws the form before it twice, `levels` deep (objects 7 to 6 + levels), down to one that shows
/// a letter (object 6). The page is object 4, its contents object 5. A few kilobytes ask for two
/// to the `levels` letters.
inline std::vector<std::string> doublingFormObjects(int levels, const DoublingForms& how = {}) {
  const std::string top = std::to_string(6 + levels) + " 0 R";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      how.byAppearance
          ? "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" +
                std::to_string(7 + levels) + " 0 R] /Contents 5 0 R >>"
          : "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /" +
                how.bound + " " + top + " >> >> /Contents 5 0 R >>",
  };
  const auto stream = [](const std::string& entries, const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + entries + " >>\nstream\n" + data +
           "\nendstream";
  };
  const std::string draw = "/" + how.drawn + " Do";
  objects.push_back(stream("", how.byAppearance ? "" : draw));
  const std::string form = " /Type /XObject" + how.subtype + " /BBox [0 0 612 792]";
  objects.push_back(stream(form + " /Resources << /Font << /F1 3 0 R >> >>",
                           "BT /F1 12 Tf 72 700 Td (x) Tj ET"));
  for (int level = 1; level <= levels; ++level)
    objects.push_back(stream(form + " /Resources << /XObject << /" + how.bound + " " +
                                 std::to_string(5 + level) + " 0 R >> >>",
                             draw + " " + draw));
  if (how.byAppearance) {
    objects.push_back("<< /Type /Annot /Subtype /Square /Rect [0 0 100 100] /AP << /N " +
                      std::to_string(8 + levels) + " 0 R >> >>");
    objects.push_back(stream(" /BBox [0 0 100 100] /Resources << /XObject << /" + how.bound + " " +
                                 top + " >> >>",
                             draw));
  }
  return objects;
}

inline std::string pdfOfDoublingForms(int levels, const DoublingForms& how = {}) {
  return pdfOfObjects(doublingFormObjects(levels, how));
}

/// The objects of a one-page PDF whose contents are a pile of "[" under RunLength (4 MiB from
/// about 66 KB), with a stray "(" between the page tree and the page: text between objects, which
/// the library never reads, as it reads each object from where the cross-reference section says.
inline std::vector<std::string> pileBehindAStrayParenthesis() {
  const std::string runs = runLengthRuns(32768, '[');
  return {"<< /Type /Catalog /Pages 2 0 R >>",
          "<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n(",
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
          "<< /Length " + std::to_string(runs.size()) + " /Filter /RunLengthDecode >>\nstream\n" +
              runs + "\nendstream"};
}

/// The doubling forms with each form after a header of another object and a stray "(" (text
/// between objects again): read from the start, the forms' dictionaries are inside a string.
inline std::string pdfOfDoublingFormsBehindFakeHeaders(int levels) {
  std::vector<std::string> objects = doublingFormObjects(levels);
  for (int form = 6; form <= 6 + levels; ++form)
    objects[static_cast<std::size_t>(form - 2)] += "\nendobj\n99 0 obj (";
  return pdfOfObjects(objects);
}

} // namespace mcpkit::test
