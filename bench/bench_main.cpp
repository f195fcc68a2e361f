// The one main() of the benchmarks.
#include "bench_main.h"
#include "store/server_sql_runner.h"

int main(int argc, char** argv) {
    // A bench is also the statement runner of the program it measures: without this call a
    // runner started from it would be a second copy of the whole bench.
    if (const auto code = ServerSqlRunner::runIfAsked(argc, argv))
        return *code;
    return benchMain(argc, argv);
}
