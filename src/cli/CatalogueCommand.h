// "brisvane catalogue check" and "brisvane export": the catalogue of the data
// folder (the current one) checked, and its items written out with their
// prices over time and their saved pictures — or the relisting manifests
// regenerated from it.
#pragma once

namespace bv {

// `check` (the arguments after "catalogue"). Exit status: 0 the file is
// sound, 1 a fault was found or the file cannot be read, 2 a usage error.
int CatalogueCommand(int argc, char** argv);

// `URL|--all --format csv|jsonl [--since DATE] [--output FILE]`, or
// `URL|--all --manifest` (the arguments after "export"). Exit status: 0
// written, 1 failed with a message, 2 a usage error.
int ExportCommand(int argc, char** argv);

}  // namespace bv
