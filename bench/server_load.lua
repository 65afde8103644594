-- wrk script of bench/server_load.py: one request, repeated by every client
-- for a given time, and what became of each one.
--
-- For the usage records ("track 1") wrk runs with as many threads as
-- connections: on one connection the answers come in the order of the
-- requests, so each answer belongs to the thread's last request. A record
-- carries its own tag (run, thread, number) in device_name, and every tag is
-- known to be answered, refused or never answered; the driver then holds the
-- tags against the server's database.
--
-- Each thread stops by itself once its time is up and an answer has come, so
-- with one connection a thread leaves no record in flight when wrk ends;
-- wrk's own duration is only a backstop, and the rate is taken over the
-- threads' own span.
--
-- The single argument is a file of "name value" lines written by the driver
-- (method, path, seconds, run, track, and for a POST the body around the
-- tag); the access pair is in that file, never on a command line.

local ffi = require("ffi")
ffi.cdef [[
typedef struct { long tv_sec; long tv_nsec; } varnel_bench_timespec;
int clock_gettime(int clock, varnel_bench_timespec *now);
]]
local CLOCK_MONOTONIC = 1
local timespec = ffi.new("varnel_bench_timespec")

local function now()
  ffi.C.clock_gettime(CLOCK_MONOTONIC, timespec)
  return tonumber(timespec.tv_sec) + tonumber(timespec.tv_nsec) * 1e-9
end

-- The main script's state: the threads, for done().
local threads = {}

function setup(thread)
  table.insert(threads, thread)
  thread:set("id", #threads)
end

-- A thread's state; globals, for done() reads them with thread:get.
-- "pending" is the number of the request on the wire; the two lists are
-- comma-terminated numbers ("number:status" for the refused).
local settings = {}
sent, answered, first, last, pending, tracked = 0, 0, nil, nil, nil, false
never_answered, refused = "", ""
-- wrk asks the first thread's script for one request to check it before any
-- is sent; that one must not count as sent.
local checked = false

function init(args)
  for line in io.lines(args[1]) do
    local name, value = line:match("^(%S+) (.*)$")
    settings[name] = value
  end
  settings.seconds = tonumber(settings.seconds)
  tracked = settings.track == "1"
  checked = id ~= 1
end

function request()
  local headers = {}
  local body = nil
  if settings.method == "POST" then
    headers["Content-Type"] = "application/x-www-form-urlencoded"
  end
  if not checked then
    checked = true
  else
    if tracked and pending then
      -- Its connection broke before an answer; wrk goes on with a new one.
      never_answered = never_answered .. pending .. ","
    end
    sent = sent + 1
    pending = sent
    first = first or now()
  end
  if settings.method == "POST" then
    body = settings.body_before .. settings.run .. "-" .. id .. "-" .. sent .. settings.body_after
  end
  return wrk.format(settings.method, settings.path, headers, body)
end

function response(status, headers, body)
  if status == 200 then
    answered = answered + 1
  else
    refused = refused .. (tracked and pending or 0) .. ":" .. status .. ","
  end
  pending = nil
  last = now()
  if last - first >= settings.seconds then
    wrk.thread:stop()
  end
end

local function listed(text)
  return text ~= "" and text or "-"
end

function done(summary, latency, requests)
  local errors = summary.errors
  io.write(string.format("latency_us p50 %d p99 %d max %d\n", latency:percentile(50), latency:percentile(99),
    latency.max))
  io.write(string.format("errors connect %d read %d write %d status %d timeout %d\n", errors.connect, errors.read,
    errors.write, errors.status, errors.timeout))
  for _, thread in ipairs(threads) do
    local in_flight = thread:get("tracked") and thread:get("pending")
    io.write(string.format(
      "thread %d sent %d answered %d first %.6f last %.6f in_flight %s never_answered %s refused %s\n",
      thread:get("id"), thread:get("sent"), thread:get("answered"), thread:get("first") or 0, thread:get("last") or 0,
      in_flight and tostring(in_flight) or "-", listed(thread:get("never_answered")), listed(thread:get("refused"))))
  end
end
