-- Shared by the scripts ardour.sh runs in ardour7-lua (loaded with dofile): the report, bounded
-- waits, and the controls, regions and bounces of a track with Gnarlbox as its first plug-in.
local lib = {}

local report = assert(io.open(assert(os.getenv("GBX_REPORT"), "GBX_REPORT unset"), "w"))
lib.rate = 48000
lib.noGroup = PBD.GroupControlDisposition.NoGroup

-- One report line, flushed at once: the watchdog in ardour.sh counts them.
function lib.emit(...)
    report:write(table.concat({ ... }, "\t"), "\n")
    report:flush()
end

-- The tracks the session holds: a mono track with the VST3 and one with the mono LV2, and a
-- stereo track with the stereo LV2.
lib.setups = {
    { name = "vst3", format = "VST3", plugin = "Gnarlbox", channels = 1 },
    { name = "lv2", format = "LV2", plugin = "Gnarlbox Mono", channels = 1 },
    { name = "lv2-stereo", format = "LV2", plugin = "Gnarlbox", channels = 2 },
}

function lib.finish()
    lib.emit("done")
    report:close()
end

function lib.waitFor(what, condition, seconds)
    for _ = 1, seconds * 100 do
        if condition() then return end
        ARDOUR.LuaAPI.usleep(10000)
    end
    error("timed out waiting for " .. what)
end

-- Returns once Ardour has run two more process cycles, so the plug-ins have taken the host's
-- latest control writes: a person's clicks are further apart than that.
function lib.settle()
    local start = AudioEngine:processed_samples()
    local cycles = 2 * Session:get_block_size()
    lib.waitFor("two process cycles", function() return AudioEngine:processed_samples() >= start + cycles end, 10)
end

function lib.number(value) return string.format("%.9g", value) end

-- Every automatable control of the plug-in, in Ardour's order.
function lib.controls(insert)
    local automatable = insert:to_automatable()
    local list = {}
    for param in automatable:all_automatable_params():iter() do
        list[#list + 1] = automatable:automation_control(param, false)
    end
    return list
end

-- The control of parameter ID, named NAME: the VST3 and LV2 ports by name, JUCE's LV2
-- properties by their URI ending in ":ID".
function lib.control(insert, id, name)
    for _, control in ipairs(lib.controls(insert)) do
        local label = control:name()
        if label == name or label:sub(-#id - 1) == ":" .. id then return control end
    end
    error("no control " .. name)
end

-- One line per control: KIND, the track, the control's name and value.
function lib.emitControls(kind, t)
    for _, control in ipairs(lib.controls(t.insert)) do
        lib.emit(kind, t.name, control:name(), lib.number(control:get_value()))
    end
end

-- The span of the track's take: from the first region's start to the last one's end. Ardour
-- now and then writes one recording as two regions; a bounce over the span is the same.
function lib.take(track)
    local from, to, count
    count = 0
    for r in track:playlist():region_list():iter() do
        local start = r:position():samples()
        local stop = start + r:length():samples()
        from = from and math.min(from, start) or start
        to = to and math.max(to, stop) or stop
        count = count + 1
    end
    return from, to, count
end

-- An offline bounce of the track's take, through the plug-in or up to it.
function lib.bounce(t, kind, throughPlugin)
    local from, to = lib.take(t.track)
    local result = t.track:bounce_range(from, to, ARDOUR.InterThreadInfo(), t.proc, throughPlugin,
                                        t.name .. "-" .. kind)
    assert(not result:isnil(), "bounce " .. kind .. " failed on " .. t.name)
    lib.emit("bounce", t.name, kind, result:source(0):to_filesource():path())
end

-- The transport stopped a second after the take, where the engage automation cages the plug-in.
function lib.park(t, engage)
    local _, to = lib.take(t.track)
    local parked = to + lib.rate
    Session:request_locate(parked, false, ARDOUR.LocateTransportDisposition.MustStop,
                           ARDOUR.TransportRequestSource.TRS_UI)
    lib.waitFor("the transport at " .. parked, function() return Session:transport_sample() == parked end, 10)
    lib.waitFor("the engage automation to cage " .. t.name, function() return engage:get_value() < 0.5 end, 10)
end

-- The take through the plug-in with the engage control's automation playing, from a transport
-- parked where the automation cages the plug-in, so no block engages it before the bounce does.
-- Ardour 7.3 activates an LV2 only once, so a plug-in that has not been engaged since it was
-- made or restored is what a bounce can start from the same way twice: callers see to that.
function lib.bounceParked(t, kind, engage)
    lib.park(t, engage)
    lib.settle()
    lib.bounce(t, kind, true)
    lib.park(t, engage)
end

-- The Lua table of the changes file: one "id<TAB>name<TAB>minimum<TAB>maximum<TAB>value" line
-- per parameter, values in the parameter's own units.
function lib.readChanges(path)
    local changes = {}
    for line in io.lines(path) do
        local id, name, low, high, value = line:match("^([^\t]+)\t([^\t]+)\t([^\t]+)\t([^\t]+)\t([^\t]+)$")
        assert(id, "bad line in " .. path .. ": " .. line)
        changes[#changes + 1] = { id = id, name = name, low = tonumber(low), high = tonumber(high),
                                  value = tonumber(value) }
    end
    return changes
end

-- A value in the parameter's own units as the control takes it: VST3 controls run 0..1, LV2
-- ones over the parameter's own range.
function lib.controlValue(control, change)
    local span = change.high - change.low
    return control:lower() + (change.value - change.low) / span * (control:upper() - control:lower())
end

return lib
