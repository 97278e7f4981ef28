# shellcheck shell=bash
# The acceptance programs of the catalogue (config/programs.txt), for the
# scripts and benchmarks; sourced. Each function prints names, one a line, in
# the catalogue's order:
#   module_programs  the module programs
#   board_programs   the base board's (kind "board": no module)
#   all_programs     both, module programs first
#   mapfile -t programs < <(all_programs)
programs_catalogue=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/config/programs.txt

module_programs() { awk '/^[a-z]/ && $2 != "board" { print $1 }' "$programs_catalogue"; }
board_programs() { awk '/^[a-z]/ && $2 == "board" { print $1 }' "$programs_catalogue"; }
all_programs() { module_programs && board_programs; }
