// Saving and loading a compiled image of about 100,000 expression cells and 50,000 instructions
// (release 'S'), in MB/s of image data, beside two references: a plain read of the same file
// into memory with a copy, and the Lua 5.4 loader reading a precompiled chunk of the same size
// (to about a hundred bytes) from a file, as ours reads the image file, and from memory.
// TVL_BENCH_CELLS sets the number of expression cells (instructions: half of it). After the
// interleaved runs the medians and the time ratios are printed. A step that fails ends the
// program with its cause and status 1; the private directory of the files goes on every way out.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "interleave.h"
#include "codegen/class_generator.h"
#include "foundation/designation.h"
#include "foundation/errors.h"
#include "foundation/memgroup.h"
#include "foundation/tvf.h"
#include "interchange/register.h"
#include "interp/progctx.h"
#include "server/security.h"
#include "store/build.h"
#include "store/grctx.h"
#include "store/image.h"
#include "tables/zqsm.h"
#include "values/dcb.h"

#ifdef TVL_BENCH_LUA
extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}
#endif

namespace fs = std::filesystem;

namespace {

// The private directory of the image and the chunk file, once made.
fs::path Dir;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "image_bench: %s\n", what.c_str());
    std::error_code ignored;
    if (!Dir.empty()) fs::remove_all(Dir, ignored);
    std::exit(1);
}

int expression_cells() {
    const char* n = std::getenv("TVL_BENCH_CELLS");
    return n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 100000;
}

struct fixture {
    fs::path image;
    s_chf chf;
    grctx program{};
    size_t bytes = 0;

    fixture() {
        register_engine_layers();
        if (ini_malloc(1 << 21) < 0 || ini_nul() < 0 || ini_tvf(8) < 0 || cstdcb() < 0)
            die(std::string("the runtime cannot start: ") + Errmes);
        IsWhitelistDisabled = true;  // a private directory outside any installation
        char templ[] = "/tmp/image_bench.XXXXXX";
        if (mkdtemp(templ) == nullptr)
            die(std::string("cannot make a directory /tmp/image_bench.*: ") + std::strerror(errno));
        Dir = templ;
        image = Dir / "image";
        getFileCanonicalPath(&chf, "", image.c_str(), "", "", "", "");
        if (init_pt_exp(&program, 0) < 0) die(std::string("cannot make the program: ") + Errmes);
        const int n = expression_cells();
        for (int i = 1; i <= n; ++i)
            stfexp(&program, 256 + i % 17, i % 1000, i % 300, i / 2, i % 3, i % 7 == 0 ? 0 : i + 1);
        for (int i = 1; i <= n / 2; ++i) {
            stfins(&program, 1 + i % 250, i, i % 500, 0, i % 2, i + 1);
            const s_pos pos{i, i % 80};
            st_cel(&program.gr_ist, &pos, 1);
        }
        for (int i = 0; i < 2000; ++i) stfint(&program, i * 7919);
        for (int i = 0; i < 500; ++i) stfide(&program, ("NAME" + std::to_string(i)).c_str());
        program.gr_entry = 1;
        if (Grammar_save(&chf, &program, 't', 'S', "bench", nullptr, nullptr, false) < 0)
            die("cannot save the image " + image.string() + ": " + Errmes);
        bytes = fs::file_size(image);
    }
    ~fixture() {
        std::error_code ignored;
        fs::remove_all(Dir, ignored);
    }
};

fixture& data() {
    static fixture f;
    return f;
}

void BM_ImageSave(benchmark::State& state) {
    fixture& f = data();
    for (auto _ : state) {
        if (Grammar_save(&f.chf, &f.program, 't', 'S', "bench", nullptr, nullptr, false) < 0)
            state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_ImageSave)->Unit(benchmark::kMillisecond);

void BM_ImageLoad(benchmark::State& state) {
    fixture& f = data();
    for (auto _ : state) {
        const uint32_t group = tvg_get(nullptr, nullptr, tvg::SCRIPTS, "bench load");
        grctx* p = nullptr;
        if (Grammar_new(&p, &f.chf, group) < 0 ||
            Grammar_load(p, &f.chf, IMAGE_LEVEL, 't', nullptr, 0) < 0)
            state.SkipWithError("load failed");
        tvg_free(group);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_ImageLoad)->Unit(benchmark::kMillisecond);

// The physical limit: the file read into memory, then copied once.
void BM_ReadAndCopy(benchmark::State& state) {
    fixture& f = data();
    std::vector<char> in(f.bytes), out(f.bytes);
    for (auto _ : state) {
        std::ifstream file(f.image, std::ios::binary);
        file.read(in.data(), static_cast<std::streamsize>(in.size()));
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_ReadAndCopy)->Unit(benchmark::kMillisecond);

#ifdef TVL_BENCH_LUA
int collect(lua_State*, const void* p, size_t n, void* ud) {
    auto* chunk = static_cast<std::string*>(ud);
    chunk->append(static_cast<const char*>(p), n);
    return 0;
}

// The dump of n functions of a few arithmetic statements each.
std::string lua_dump_of(int functions) {
    std::string source;
    for (int i = 0; i < functions; ++i)
        source += "function f" + std::to_string(i) + "(a, b) local c = a * " + std::to_string(i) +
                  " + b; if c > " + std::to_string(i * 3) +
                  " then return c - a else return c + b end end\n";
    lua_State* L = luaL_newstate();
    if (luaL_loadstring(L, source.c_str()) != LUA_OK)
        die(std::string("Lua cannot load the chunk's source: ") + lua_tostring(L, -1));
    std::string chunk;
    lua_dump(L, collect, &chunk, 0);
    lua_close(L);
    return chunk;
}

// The smallest precompiled chunk of at least `bytes` bytes (a function more adds about a
// hundred bytes): the function count is found by bisection.
std::string lua_chunk(size_t bytes) {
    int low = 1, high = 64;
    while (lua_dump_of(high).size() < bytes) high *= 2;
    while (low < high) {
        const int middle = low + (high - low) / 2;
        if (lua_dump_of(middle).size() < bytes) low = middle + 1;
        else high = middle;
    }
    return lua_dump_of(high);
}

// The chunk, also written to a file beside the image: Lua loads it from there, as our load
// reads the image file.
struct lua_fixture {
    std::string chunk;
    fs::path file;
    lua_fixture() : chunk(lua_chunk(data().bytes)), file(Dir / "chunk.luac") {
        std::ofstream out(file, std::ios::binary);
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        out.close();
        if (!out)
            die("cannot write the Lua chunk file " + file.string() + ": " + std::strerror(errno));
    }
};

const lua_fixture& lua_data() {
    static const lua_fixture f;
    return f;
}

struct chunk_reader {
    const std::string* chunk;
    bool done;
};

const char* read_chunk(lua_State*, void* ud, size_t* size) {
    auto* r = static_cast<chunk_reader*>(ud);
    if (r->done) {
        *size = 0;
        return nullptr;
    }
    r->done = true;
    *size = r->chunk->size();
    return r->chunk->data();
}

// Lua's loader on the chunk in memory (a reader that hands over the whole chunk at once).
void BM_LuaLoadChunk(benchmark::State& state) {
    const std::string& chunk = lua_data().chunk;
    lua_State* L = luaL_newstate();
    for (auto _ : state) {
        chunk_reader r{&chunk, false};
        if (lua_load(L, read_chunk, &r, "bench", "b") != LUA_OK) state.SkipWithError("lua_load");
        lua_pop(L, 1);
    }
    lua_close(L);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_LuaLoadChunk)->Unit(benchmark::kMillisecond);

// Lua's loader on the chunk file, the peer of our load, which reads the image file.
void BM_LuaLoadFile(benchmark::State& state) {
    const lua_fixture& f = lua_data();
    lua_State* L = luaL_newstate();
    for (auto _ : state) {
        if (luaL_loadfilex(L, f.file.c_str(), "b") != LUA_OK) state.SkipWithError("luaL_loadfilex");
        lua_pop(L, 1);
    }
    lua_close(L);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.chunk.size()));
}
BENCHMARK(BM_LuaLoadFile)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
    bench::median_reporter reporter;
    bench::run_interleaved(argc, argv, reporter);
    const double save = reporter["BM_ImageSave"], load = reporter["BM_ImageLoad"],
                 copy = reporter["BM_ReadAndCopy"], lua_file = reporter["BM_LuaLoadFile"],
                 lua_memory = reporter["BM_LuaLoadChunk"];
    const double mb = 1e6;
    std::printf("\nmedians of the interleaved runs, MB/s of image or chunk\n");
    std::printf("ours: an image of %zu bytes, saved to and loaded from a file (page cache)\n",
                data().bytes);
    std::printf("save %.0f, load %.0f, read and copy %.0f\n", save / mb, load / mb, copy / mb);
    if (copy > 0) std::printf("time ratios: save / read and copy %.2f, load / read and copy %.2f\n",
                              copy / save, copy / load);
#ifdef TVL_BENCH_LUA
    std::printf("Lua: a precompiled chunk of %zu bytes, loaded from a file beside the image "
                "(luaL_loadfilex) and from memory (lua_load)\n",
                lua_data().chunk.size());
    std::printf("Lua load from the file %.0f, from memory %.0f\n", lua_file / mb,
                lua_memory / mb);
    if (load > 0)
        std::printf("load time, ours/Lua, both from a file: %.2f (from memory, Lua's: %.2f)\n",
                    lua_file / load, lua_memory / load);
#else
    std::printf("Lua reference not built: the lua5.4 development package is missing\n");
#endif
    return 0;
}
