/*
 * Builds an in-memory embedded web build and runs verify_embedded_frontend on it in-process.
 * BuildFixture keeps the files as plain text, sorted by path. pack() Brotli-compresses each file
 * into m_compressed and builds the asset table from those stored bytes. run() and run_into() pack
 * first. They then give the check a loader that records whether it was called, and collect the
 * exit code plus whatever the check wrote, with Capture turning each stream into a string.
 */
#include "build_fixture.h"

#include <algorithm>
#include <brotli/encode.h>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orvane::installer::testing {
namespace {

std::string compress(std::string_view content) {
    std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
    std::size_t size = out.size();
    // Quality 1 keeps the tests fast. `size` goes in as the room available and comes back as the
    // bytes written, which the resize keeps. A failed encode is recorded as a test failure, but
    // the buffer is still returned.
    const bool ok =
        BrotliEncoderCompress(1, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                              reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                              reinterpret_cast<std::uint8_t*>(out.data()));
    EXPECT_TRUE(ok);
    out.resize(size);
    return out;
}

// A stream in memory, read back once the check is done with it.
class Capture {
public:
    // open_memstream writes the buffer pointer and length into m_data and m_size. That is why they
    // are declared before m_file: declared after it, their initialisers would run later and reset
    // them to empty.
    Capture() : m_file(open_memstream(&m_data, &m_size)) {}
    ~Capture() {
        if (m_file != nullptr) {
            std::fclose(m_file);
        }
        std::free(m_data);
    }
    std::FILE* file() { return m_file; }
    // The buffer and size are final only once the stream is closed, so the text is read after
    // fclose. Clearing m_file lets the destructor skip the closed stream and only free the buffer.
    std::string take() {
        std::fclose(m_file);
        m_file = nullptr;
        return std::string(m_data, m_size);
    }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_file;
};

} // namespace

std::string index_page(std::string_view head_extra, std::string_view body_extra) {
    // head_extra lands after the style sheet link, just before </head>. body_extra lands after the
    // root div, just before </body>.
    return fmt::format("<!doctype html>\n<html lang=\"zh-CN\">\n  <head>\n"
                       "    <meta charset=\"UTF-8\" />\n"
                       "    <link rel=\"icon\" type=\"image/png\" href=\"/favicon.png\" />\n"
                       "    <title>Orvane</title>\n"
                       "    <script type=\"module\" src=\"/assets/main.js\"></script>\n"
                       "    <link rel=\"stylesheet\" href=\"/assets/main.css\">\n{}"
                       "  </head>\n  <body>\n    <div id=\"root\"></div>\n{}  </body>\n</html>\n",
                       head_extra, body_extra);
}

std::string pet_page() {
    return "<!doctype html>\n<html><head><meta charset=\"UTF-8\">"
           "<title>Orvane · 桌面荣誉宠物</title>"
           "<script type=\"module\" crossorigin src=\"./assets/pet.js\"></script>"
           "<link rel=\"stylesheet\" crossorigin href=\"./assets/pet.css\">"
           "</head><body><div id=\"root\"></div></body></html>";
}

// Listed in byte order of path, the order `files` must keep. The favicon string is built with an
// explicit length of 10 because it holds zero bytes.
BuildFixture::BuildFixture()
    : files{
          {"/assets/main.css", "body{margin:0}"},
          {"/assets/main.js", "import './pet.js';"},
          {"/assets/pet.css", ".pet{}"},
          {"/assets/pet.js", "export {};"},
          {"/favicon.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
          {"/index.html", index_page()},
          {"/pet-desktop.html", pet_page()},
          {"/version.json", R"({"version": "1.11.8", "notes": "说明"})"},
      } {}

File* BuildFixture::find(std::string_view path) {
    auto it = std::ranges::find(files, path, &File::path);
    return it == files.end() ? nullptr : &*it;
}

void BuildFixture::set(std::string path, std::string content) {
    if (File* file = find(path)) {
        file->content = std::move(content);
        return;
    }
    files.push_back({std::move(path), std::move(content)});
    // A new path is appended and the sort moves it into place, keeping byte order. Replacing an
    // existing path above keeps its position, so it needs no sort.
    std::ranges::stable_sort(files, {}, &File::path);
}

void BuildFixture::remove(std::string_view path) {
    std::erase_if(files, [&](const File& file) { return file.path == path; });
}

std::vector<context::EmbeddedAsset> BuildFixture::pack() {
    m_compressed.clear();
    // Reserving keeps push_back from moving the strings that earlier table entries were built from
    // with as_bytes while later ones are added.
    m_compressed.reserve(files.size());
    std::vector<context::EmbeddedAsset> table;
    for (const File& file : files) {
        std::string stored = compress(file.content);
        if (file.damaged) {
            // Halving the compressed stream makes it fail to decompress. The recorded length stays
            // that of the full content.
            stored.resize(stored.size() / 2);
        }
        m_compressed.push_back(std::move(stored));
        table.push_back({file.path, "application/octet-stream", as_bytes(m_compressed.back()),
                         file.content.size()});
    }
    return table;
}

Outcome BuildFixture::run(std::vector<std::string_view> args) {
    const auto table = pack();
    Outcome outcome;
    Capture out;
    Capture err;
    const auto load = [&]() -> Result<EmbeddedBuild> {
        // Set only if the check actually calls the loader, which lets tests prove that a refused
        // command line loads nothing.
        outcome.loaded = true;
        return EmbeddedBuild{configuration, version, table};
    };
    outcome.code = verify_embedded_frontend(args, load, out.file(), err.file());
    outcome.out = out.take();
    outcome.err = err.take();
    return outcome;
}

Outcome BuildFixture::run_into(std::FILE* out) {
    const auto table = pack();
    Outcome outcome;
    Capture err;
    const std::string_view args[] = {k_diagnostic_switch};
    const auto load = [&]() -> Result<EmbeddedBuild> {
        outcome.loaded = true;
        return EmbeddedBuild{configuration, version, table};
    };
    outcome.code = verify_embedded_frontend(args, load, out, err.file());
    outcome.err = err.take();
    return outcome;
}

std::string diagnostic_line(std::string_view message) {
    return std::string(k_diagnostic_protocol) + ": " + std::string(message) + "\n";
}

} // namespace orvane::installer::testing
