-- Run by ardour7-lua from ardour.sh: Ardour's own engine, session, tracks and plug-in
-- hosting, driven the way a user would drive them, with every reading written to
-- $GBX_REPORT for ardour_check.py to judge. The session is saved at the end, with changed
-- values, a learned controller and engage automation, for ardour_reopen.lua.
--   GBX_SESSION  folder for the new session
--   GBX_VST3     the built Gnarlbox.vst3 bundle (the copy Ardour must load)
--   GBX_REPORT   file the readings go to
--   GBX_PRESET   the factory preset to apply from Ardour's preset list
--   GBX_CHANGES  the values to save the session with (see ardour_lib.lua's readChanges)
--   GBX_LIB      ardour_lib.lua

local lib = dofile(assert(os.getenv("GBX_LIB"), "GBX_LIB unset"))
local sessionDir = assert(os.getenv("GBX_SESSION"), "GBX_SESSION unset")
local vst3Bundle = assert(os.getenv("GBX_VST3"), "GBX_VST3 unset")
local presetName = assert(os.getenv("GBX_PRESET"), "GBX_PRESET unset")
local changes = lib.readChanges(assert(os.getenv("GBX_CHANGES"), "GBX_CHANGES unset"))
local emit, waitFor, noGroup, rate = lib.emit, lib.waitFor, lib.noGroup, lib.rate

-- Ardour's own "None (Dummy)" backend: no JACK, no sound card; its capture ports
-- play a sine wave, which is what the tracks record.
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(not backend:isnil(), "no dummy backend (hide-dummy-backend not off?)")
assert(backend:set_device_name("Sine Wave") == 0, "dummy backend has no sine device")
assert(create_session(sessionDir, "gnarlbox", rate), "could not create the session")
waitFor("the engine", function() return AudioEngine:running() end, 10)

local function findPlugin(setup)
    local found
    for info in ARDOUR.LuaAPI.list_plugins():iter() do
        if info.name == setup.plugin and ARDOUR.PluginType.name(info.type) == setup.format then
            emit("found", setup.name, info.unique_id, info.path, info.category, info.creator)
            -- Ardour keeps one entry per unique ID: it must be the build's.
            if setup.format == "LV2" or info.path:sub(1, #vst3Bundle) == vst3Bundle then
                found = info
            end
        end
    end
    return assert(found, "Ardour lists no " .. setup.format .. " " .. setup.plugin .. " from the build tree")
end

-- A track with Gnarlbox as its first plug-in.
local function addTrack(setup, info)
    local track = Session:new_audio_track(setup.channels, setup.channels, nil, 1, setup.name,
                                          ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front()
    assert(not track:isnil(), "no track " .. setup.name)
    local proc = ARDOUR.LuaAPI.new_plugin(Session, info.unique_id, info.type, "")
    assert(not proc:isnil(), "Ardour could not instantiate Gnarlbox " .. setup.name)
    assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "could not insert Gnarlbox on " .. setup.name)
    local insert = proc:to_insert()
    emit("streams", setup.name, track:n_inputs():n_audio(), insert:natural_input_streams():n_audio(),
         insert:natural_output_streams():n_audio())
    return track, proc, insert
end

local tracks = {}
for _, setup in ipairs(lib.setups) do
    local track, proc, insert = addTrack(setup, findPlugin(setup))
    tracks[#tracks + 1] = { name = setup.name, track = track, proc = proc, insert = insert }
end

-- Every control as Ardour shows it, and the presets it lists, before anything moves.
for _, t in ipairs(tracks) do
    for _, control in ipairs(lib.controls(t.insert)) do
        emit("control", t.name, control:name(), lib.number(control:get_value()), lib.number(control:normal()),
             lib.number(control:lower()), lib.number(control:upper()))
    end
    for preset in t.insert:plugin(0):get_info():get_presets(false):iter() do
        emit("preset", t.name, preset.label, preset.uri)
    end
    t.engage = lib.control(t.insert, "engage", "Engage / Touch")
end

-- The plug-ins' own state as Ardour stores it with the session.
Session:save_state("", false, false, false, false, false)
for _, t in ipairs(tracks) do
    emit("state", t.name, Session:path() .. "/plugins/" .. t.proc:to_stateful():id():to_s())
end

-- A factory preset applied from Ardour's own list, as its preset menu does, then every
-- control read again. "preset-load" goes out first, so a call that never returns shows.
for _, t in ipairs(tracks) do
    local plugin = t.insert:plugin(0)
    local record = plugin:preset_by_label(presetName)
    assert(record ~= nil, "Ardour lists no preset " .. presetName .. " for " .. t.name)
    emit("preset-load", t.name, record.label, record.uri)
    emit("preset-applied", t.name, record.label, tostring(plugin:load_preset(record)))
    lib.emitControls("after-preset", t)
end
lib.settle()

-- A preset of the user's own, saved through Ardour's menu, then X moved away and the preset
-- loaded again: Ardour writes these files itself and loads them the same way.
for _, t in ipairs(tracks) do
    local plugin = t.insert:plugin(0)
    local x = lib.control(t.insert, "x", "X / Tear")
    local saved = plugin:save_preset("Gnarlbox e2e " .. t.name)
    emit("user-preset", t.name, saved.label, saved.uri, lib.number(x:get_value()))
    x:set_value(x:lower(), noGroup)
    emit("user-preset-moved", t.name, lib.number(x:get_value()))
    lib.settle()
    emit("user-preset-load", t.name, saved.label)
    emit("user-preset-applied", t.name, tostring(plugin:load_preset(saved)), lib.number(x:get_value()))
end
lib.settle()

-- One second of the sine, recorded on both tracks at once.
for _, t in ipairs(tracks) do
    t.track:rec_enable_control():set_value(1, noGroup)
end
Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
waitFor("the transport to roll", function() return Session:transport_rolling() end, 10)
waitFor("one second recorded", function() return Session:transport_sample() >= rate end, 20)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
waitFor("the transport to stop", function() return not Session:transport_rolling() end, 10)
for _, t in ipairs(tracks) do
    waitFor("the take on " .. t.name, function()
        local from, to = lib.take(t.track)
        return from ~= nil and to - from >= rate // 2
    end, 10)
    local from, to, count = lib.take(t.track)
    emit("take", t.name, from, to, count)
    t.track:rec_enable_control():set_value(0, noGroup)
end

-- The values the session is saved with, a learned controller among them, and the engage
-- control's automation over the take: engaged for the whole take, caged after it. The take
-- through each plug-in so, before anything has engaged it: what the reopened session must give.
for _, t in ipairs(tracks) do
    for _, change in ipairs(changes) do
        local control = lib.control(t.insert, change.id, change.name)
        control:set_value(lib.controlValue(control, change), noGroup)
    end
    local from, to = lib.take(t.track)
    local list = t.engage:alist():list()
    list:clear_list()
    list:add(Temporal.timepos_t(from), 1, false, false)
    list:add(Temporal.timepos_t(to), 1, false, false)
    list:add(Temporal.timepos_t(to + 1), 0, false, false)
    t.engage:set_automation_state(ARDOUR.AutoState.Play)
end
for _, t in ipairs(tracks) do
    lib.bounceParked(t, "kept", t.engage)
end

-- Offline bounces of the take with the automation off: up to the plug-in (what Ardour feeds
-- it), then through Gnarlbox caged, engaged through its automation control, and caged again.
local function engage(t, value)
    t.engage:set_value(value, noGroup)
    emit("engage", t.name, lib.number(value), lib.number(t.engage:get_value()))
end

for _, t in ipairs(tracks) do
    t.engage:set_automation_state(ARDOUR.AutoState.Off)
    t.engage:set_value(0, noGroup)
    lib.settle()
    lib.bounce(t, "input", false)
    lib.bounce(t, "caged", true)
    engage(t, 1)
    lib.bounce(t, "engaged", true)
    engage(t, 0)
    lib.bounce(t, "released", true)
    t.engage:set_automation_state(ARDOUR.AutoState.Play)
end
for _, t in ipairs(tracks) do
    lib.park(t, t.engage)
    lib.emitControls("saved", t)
end

assert(Session:save_state("", false, false, false, false, false) == 0, "could not save the session")
emit("session", Session:path(), Session:snap_name())
for _, t in ipairs(tracks) do
    emit("saved-state", t.name, Session:path() .. "/plugins/" .. t.proc:to_stateful():id():to_s())
end

lib.finish()
close_session()
