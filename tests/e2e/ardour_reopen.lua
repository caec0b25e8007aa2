-- Run by ardour7-lua from ardour.sh after ardour_session.lua, in a new process: the saved
-- session opened again, as a user reopens a song. Every control read, the take bounced
-- through each plug-in, the session saved once more; readings to $GBX_REPORT.
--   GBX_SESSION  the session folder ardour_session.lua saved
--   GBX_REPORT   file the readings go to
--   GBX_LIB      ardour_lib.lua

local lib = dofile(assert(os.getenv("GBX_LIB"), "GBX_LIB unset"))
local sessionDir = assert(os.getenv("GBX_SESSION"), "GBX_SESSION unset")
local emit, waitFor = lib.emit, lib.waitFor

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(not backend:isnil(), "no dummy backend (hide-dummy-backend not off?)")
emit("opening", sessionDir)
assert(load_session(sessionDir, "gnarlbox"), "could not open the session again")
waitFor("the engine", function() return AudioEngine:running() end, 10)
emit("opened", Session:path())

local tracks = {}
for _, setup in ipairs(lib.setups) do
    local name = setup.name
    local route = Session:route_by_name(name)
    assert(not route:isnil(), "no track " .. name .. " in the reopened session")
    local proc = route:nth_plugin(0)
    assert(not proc:isnil(), "no plug-in on " .. name .. " in the reopened session")
    local t = { name = name, track = route:to_track(), proc = proc, insert = proc:to_insert() }
    t.engage = lib.control(t.insert, "engage", "Engage / Touch")
    tracks[#tracks + 1] = t
    -- Where the session was saved: the engage automation cages the plug-in there.
    lib.park(t, t.engage)
    lib.emitControls("reopened", t)
end

-- The first time anything engages the plug-ins since the session was opened.
for _, t in ipairs(tracks) do
    lib.bounceParked(t, "kept", t.engage)
end

assert(Session:save_state("", false, false, false, false, false) == 0, "could not save the session again")
for _, t in ipairs(tracks) do
    emit("saved-state", t.name, Session:path() .. "/plugins/" .. t.proc:to_stateful():id():to_s())
end

lib.finish()
close_session()
