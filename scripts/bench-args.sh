# The command line of a bench script, checked in full before anything runs, as
# the bench programs check theirs (jelvan/testsupport/JprBenchArgs.h): --help or
# -h prints the usage on standard output and exits 0; an unknown option, an
# extra argument or a bad value prints the reason and the usage on standard
# error and exits 2. Sourced by the script once it has set bench_usage (what
# follows "usage: NAME "); forks nothing.
#   bench_args_start MAX "$@"             help, unknown options, at most MAX arguments
#   bench_args_number NAME VALUE MIN MAX  a whole number in [MIN, MAX]
#   bench_args_fail REASON

bench_args_usage() { printf 'usage: %s %s\n' "${0##*/}" "$bench_usage"; }

bench_args_fail() {
  printf '%s: %s\n' "${0##*/}" "$1" >&2
  bench_args_usage >&2
  exit 2
}

bench_args_start() {
  local max=$1 a
  shift
  for a; do
    case $a in
      -h|--help) bench_args_usage; exit 0 ;;
      -*) bench_args_fail "unknown option '$a'" ;;
    esac
  done
  (( $# <= max )) || bench_args_fail "unexpected argument '${@:max+1:1}'"
}

bench_args_number() {
  # Digits only, few enough for the shell's arithmetic.
  [[ $2 =~ ^[0-9]{1,18}$ ]] && (( 10#$2 >= $3 && 10#$2 <= $4 )) ||
    bench_args_fail "$1 must be a whole number from $3 to $4, not '$2'"
}
