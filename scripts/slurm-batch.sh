#!/usr/bin/env bash
# Converts a batch on a Slurm cluster: one job array whose tasks each run
# vorconvert on their share of the pages, and a job that starts when the
# array has ended and merges the tasks' reports into one.
#
#   slurm-batch.sh [--tasks N] [--report-dir DIR] [--wait] [sbatch options] -- \
#     [vorconvert options] INPUT...
#
# Every argument goes on as it is, as an argument of sbatch or of
# vorconvert: nothing is put into a command line for a shell to read.
# The same script is the job's script: sbatch runs a copy of it with
# --share-task or --merge-task first.
set -uo pipefail

self="$(readlink -f -- "${BASH_SOURCE[0]}")"
name="slurm-batch.sh"

usage() {
  cat <<EOF
Usage: $name [--tasks N] [--report-dir DIR] [--wait] [sbatch options] -- [vorconvert options] INPUT...

Converts a batch on a Slurm cluster. Submits one job array of N tasks, each
running 'vorconvert --shard auto' with the vorconvert options and INPUTs
given, which writes its report to DIR/report-K.jsonl, and a job that starts
when the array has ended (--dependency=afterany) and merges the reports
into DIR/report.jsonl, in the order of the inputs and their pages, with
'vorconvert --merge-reports', writing one summary line.

Every host that runs a task needs the folder of the batch at the same path
(the jobs run in the current folder, which holds the INPUTs, the report
folder and the pictures) and a product folder at the same path (ZV, or
--zv DIR among the vorconvert options); the jobs get this environment.

Options:
  --tasks N           tasks of the array (default: 4)
  --report-dir DIR    folder of the reports and the jobs' output (default: the
                      current folder; made when missing)
  --wait              return when both jobs have ended, with the merge's exit
                      status, and show its summary
  --vorconvert PATH   the vorconvert program (default: the one beside this
                      script, else the one on PATH)
  --help              show this help and exit
  --version           show the version and exit
Any other option before -- goes to sbatch (for both jobs), for example
--partition=NAME or --time=1:00:00; --array and --dependency are set here.

Files in DIR: report-K.jsonl (task K's report), slurm-JOB_K.out (task K's
output), report.jsonl (the merged report), merge-JOB.out (the merge's
summary).

Exit status: 0 submitted (with --wait: every page converted or skipped), 1 a page refused or failed or a task not finished (with --wait), 2 a usage error, 3 sbatch refused a job.
EOF
}

fail_usage() {
  printf '%s: %s\n' "$name" "$1" >&2
  printf "Run '%s --help' for more information.\n" "$name" >&2
  exit 2
}

# Task K of the array (the position of its task id, from 1, as --shard auto
# takes it): its share, its report, and its exit status beside the report
# for the merge, which cannot tell a task that ended from one that was
# killed by the report alone.
share_task() {
  local vorconvert="$1" dir="$2"
  shift 3  # the vorconvert program, the report folder and --
  # Numbers only: bash's arithmetic would evaluate anything else as an
  # expression.
  local id="${SLURM_ARRAY_TASK_ID:-}" first="${SLURM_ARRAY_TASK_MIN:-}"
  if [[ ! "$id" =~ ^[0-9]{1,9}$ || ! "$first" =~ ^[0-9]{1,9}$ ]]; then
    printf '%s: --share-task runs as a task of a Slurm job array\n' "$name" >&2
    exit 2
  fi
  local k=$((10#$id - 10#$first + 1))
  "$vorconvert" --shard auto "$@" --report "$dir/report-$k.jsonl"
  local code=$?
  printf '%s\n' "$code" >"$dir/report-$k.exit.tmp" && mv -f -- "$dir/report-$k.exit.tmp" \
    "$dir/report-$k.exit"
  exit "$code"
}

# The merge: every task's report into one, exit status the worst of the
# tasks' and the merge's. The tasks' statuses stay, so that it can be run
# again.
merge_task() {
  local vorconvert="$1" dir="$2" tasks="$3"
  local status=0 k code
  [[ "$tasks" =~ ^[1-9][0-9]{0,5}$ ]] || fail_usage "--merge-task takes a count of tasks"
  local reports=()
  for ((k = 1; k <= tasks; k++)); do
    reports+=("$dir/report-$k.jsonl")
    if [[ ! -f "$dir/report-$k.exit" ]]; then
      printf '%s: task %s of %s did not finish\n' "$name" "$k" "$tasks" >&2
      ((status < 1)) && status=1
      continue
    fi
    code="$(<"$dir/report-$k.exit")"
    [[ "$code" =~ ^[0-9]{1,3}$ ]] || code=1
    code=$((10#$code))
    ((code > status)) && status=$code
  done
  "$vorconvert" --merge-reports "$dir/report.jsonl" "${reports[@]}"
  code=$?
  ((code > status)) && status=$code
  exit "$status"
}

case "${1:-}" in
  --share-task)
    shift
    share_task "$@"
    ;;
  --merge-task)
    shift
    merge_task "$@"
    ;;
esac

tasks=4
dir=.
wait=0
vorconvert=""
sbatch_options=()
while (($#)); do
  case "$1" in
    --)
      shift
      break
      ;;
    --help)
      usage
      exit 0
      ;;
    --version)
      version_vorconvert="$(dirname -- "$self")/vorconvert"
      [[ -x "$version_vorconvert" ]] || version_vorconvert=vorconvert
      version="$("$version_vorconvert" --version 2>/dev/null)" || version="vorconvert unknown"
      printf '%s %s\n' "$name" "${version#vorconvert }"
      exit 0
      ;;
    --tasks | --report-dir | --vorconvert)
      (($# >= 2)) || fail_usage "$1 needs a value"
      case "$1" in
        --tasks) tasks="$2" ;;
        --report-dir) dir="$2" ;;
        --vorconvert) vorconvert="$2" ;;
      esac
      shift 2
      ;;
    --tasks=*) tasks="${1#*=}" && shift ;;
    --report-dir=*) dir="${1#*=}" && shift ;;
    --vorconvert=*) vorconvert="${1#*=}" && shift ;;
    --wait)
      wait=1
      shift
      ;;
    -a | --array | --array=* | -d | --dependency | --dependency=* | --parsable)
      fail_usage "$1 is set here (--tasks N gives the array)"
      ;;
    *)
      sbatch_options+=("$1")
      shift
      ;;
  esac
done
vorconvert_args=("$@")

[[ "$tasks" =~ ^[1-9][0-9]{0,5}$ ]] || fail_usage "--tasks takes a count of 1 or more, not '$tasks'"
((${#vorconvert_args[@]})) || fail_usage "no INPUT: give the vorconvert options and INPUTs after --"
for a in "${vorconvert_args[@]}"; do
  case "$a" in
    --shard | --shard=* | --report | --report=*)
      fail_usage "$a is set for each task ('--shard auto', '--report DIR/report-K.jsonl')"
      ;;
  esac
done

if [[ -z "$vorconvert" ]]; then
  vorconvert="$(dirname -- "$self")/vorconvert"
  [[ -x "$vorconvert" ]] || vorconvert="$(command -v vorconvert)" ||
    fail_usage "vorconvert is neither beside this script nor on PATH; --vorconvert PATH names it"
fi
[[ -x "$vorconvert" ]] || fail_usage "$vorconvert is not a program"
vorconvert="$(readlink -f -- "$vorconvert")"

mkdir -p -- "$dir" || exit 3
dir="$(readlink -f -- "$dir")"
# sbatch reads % in --output as a pattern.
[[ "$dir" != *%* ]] || fail_usage "the report folder's path may not hold %: $dir"
# A task's exit status left from an earlier batch would stand for one of
# this batch that did not finish.
for ((k = 1; k <= tasks; k++)); do rm -f -- "$dir/report-$k.exit"; done

# The id of a submitted job, from sbatch --parsable (JOB or JOB;CLUSTER).
array_id="$(sbatch --parsable --job-name=vorconvert --output="$dir/slurm-%A_%a.out" \
  "${sbatch_options[@]}" --array="1-$tasks" \
  "$self" --share-task "$vorconvert" "$dir" -- "${vorconvert_args[@]}")" || {
  printf '%s: sbatch did not take the job array\n' "$name" >&2
  exit 3
}
array_id="${array_id%%;*}"

merge=(sbatch --parsable --job-name=vorconvert-merge "${sbatch_options[@]}" --ntasks=1
  --output="$dir/merge-%j.out" --dependency="afterany:$array_id")
if ((wait)); then merge+=(--wait); fi
merge_id="$("${merge[@]}" "$self" --merge-task "$vorconvert" "$dir" "$tasks")"
code=$?
merge_id="${merge_id%%;*}"
if [[ -z "$merge_id" ]]; then
  printf '%s: sbatch did not take the merge job; job array %s runs\n' "$name" "$array_id" >&2
  exit 3
fi
printf 'job array %s (%s tasks), merge job %s: %s\n' "$array_id" "$tasks" "$merge_id" \
  "$dir/report.jsonl"
if ((wait)); then
  [[ -f "$dir/merge-$merge_id.out" ]] && cat -- "$dir/merge-$merge_id.out" >&2
  exit "$code"
fi
exit 0
