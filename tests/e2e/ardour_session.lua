-- Run by ardour7-lua from ardour.sh: Ardour's own engine, session, tracks and plug-in
-- hosting, driven the way a user would drive them, with every reading written to
-- $GBX_REPORT for ardour_check.py to judge.
--   GBX_SESSION  folder for the new session
--   GBX_VST3     the built Gnarlbox.vst3 bundle (the copy Ardour must load)
--   GBX_LV2_URI  the LV2 plug-in's URI (LV2_PATH holds only the build's bundle)
--   GBX_REPORT   file the readings go to
--   GBX_PRESET   the factory preset to apply from Ardour's preset list

local sessionDir = assert(os.getenv("GBX_SESSION"), "GBX_SESSION unset")
local vst3Bundle = assert(os.getenv("GBX_VST3"), "GBX_VST3 unset")
local lv2Uri = assert(os.getenv("GBX_LV2_URI"), "GBX_LV2_URI unset")
local report = assert(io.open(assert(os.getenv("GBX_REPORT"), "GBX_REPORT unset"), "w"))
local rate = 48000
local noGroup = PBD.GroupControlDisposition.NoGroup

local function emit(...)
    report:write(table.concat({ ... }, "\t"), "\n")
    report:flush()
end

local function waitFor(what, condition, seconds)
    for _ = 1, seconds * 100 do
        if condition() then return end
        ARDOUR.LuaAPI.usleep(10000)
    end
    error("timed out waiting for " .. what)
end

-- Ardour's own "None (Dummy)" backend: no JACK, no sound card; its capture ports
-- play a sine wave, which is what the tracks record.
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
assert(not backend:isnil(), "no dummy backend (hide-dummy-backend not off?)")
assert(backend:set_device_name("Sine Wave") == 0, "dummy backend has no sine device")
assert(create_session(sessionDir, "gnarlbox", rate), "could not create the session")
waitFor("the engine", function() return AudioEngine:running() end, 10)

local function findPlugin(format)
    local found
    for info in ARDOUR.LuaAPI.list_plugins():iter() do
        if info.name == "Gnarlbox" and ARDOUR.PluginType.name(info.type) == format then
            emit("found", format, info.unique_id, info.path, info.category, info.creator)
            -- Ardour keeps one entry per unique ID: it must be the build's.
            if format == "LV2" or info.path:sub(1, #vst3Bundle) == vst3Bundle then
                found = info
            end
        end
    end
    return assert(found, "Ardour lists no " .. format .. " Gnarlbox from the build tree")
end

-- A mono track with Gnarlbox as its first plug-in.
local function addTrack(name, info)
    local track = Session:new_audio_track(1, 1, nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                          ARDOUR.TrackMode.Normal, true):front()
    assert(not track:isnil(), "no track " .. name)
    local proc = ARDOUR.LuaAPI.new_plugin(Session, info.unique_id, info.type, "")
    assert(not proc:isnil(), "Ardour could not instantiate Gnarlbox " .. name)
    assert(track:add_processor_by_index(proc, 0, nil, true) == 0, "could not insert Gnarlbox on " .. name)
    local insert = proc:to_insert()
    emit("streams", name, track:n_inputs():n_audio(), insert:natural_input_streams():n_audio(),
         insert:natural_output_streams():n_audio())
    return track, proc, insert
end

local tracks = {}
for _, format in ipairs({ "VST3", "LV2" }) do
    local name = format:lower()
    local track, proc, insert = addTrack(name, findPlugin(format))
    tracks[#tracks + 1] = { name = name, track = track, proc = proc, insert = insert }
end

-- Every control as Ardour shows it, and the presets it lists, before anything moves.
local engageControls = {}
for _, t in ipairs(tracks) do
    local automatable = t.insert:to_automatable()
    for param in automatable:all_automatable_params():iter() do
        local control = automatable:automation_control(param, false)
        emit("control", t.name, control:name(), string.format("%.9g", control:get_value()),
             string.format("%.9g", control:normal()), string.format("%.9g", control:lower()),
             string.format("%.9g", control:upper()))
        local label = control:name()
        if label == "Engage / Touch" or label:match(":engage$") then
            engageControls[t.name] = control
        end
    end
    for preset in t.insert:plugin(0):get_info():get_presets(false):iter() do
        emit("preset", t.name, preset.label, preset.uri)
    end
    assert(engageControls[t.name], "no engage control on " .. t.name)
end

-- The plug-ins' own state as Ardour stores it with the session.
Session:save_state("", false, false, false, false, false)
for _, t in ipairs(tracks) do
    emit("state", t.name, Session:path() .. "/plugins/" .. t.proc:to_stateful():id():to_s())
end
emit("session", Session:path() .. "/" .. Session:snap_name() .. ".ardour")

-- A factory preset applied from Ardour's own list, as its preset menu does, then every
-- control read again. "preset-load" goes out first, so a call that never returns shows.
local presetName = assert(os.getenv("GBX_PRESET"), "GBX_PRESET unset")
for _, t in ipairs(tracks) do
    local plugin = t.insert:plugin(0)
    local record = plugin:preset_by_label(presetName)
    assert(record ~= nil, "Ardour lists no preset " .. presetName .. " for " .. t.name)
    emit("preset-load", t.name, record.label, record.uri)
    emit("preset-applied", t.name, record.label, tostring(plugin:load_preset(record)))
    local automatable = t.insert:to_automatable()
    for param in automatable:all_automatable_params():iter() do
        local control = automatable:automation_control(param, false)
        emit("after-preset", t.name, control:name(), string.format("%.9g", control:get_value()))
    end
end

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

local function onlyRegion(track)
    local region
    for r in track:playlist():region_list():iter() do
        assert(region == nil, "more than one region on " .. track:name())
        region = r
    end
    return region
end

for _, t in ipairs(tracks) do
    waitFor("the take on " .. t.name, function() return onlyRegion(t.track) ~= nil end, 10)
end

-- Offline bounces of the take: up to the plug-in (what Ardour feeds it),
-- then through Gnarlbox caged, engaged through its automation control, and caged again.
local function bounce(t, kind, throughPlugin)
    local region = onlyRegion(t.track)
    local from = region:position():samples()
    local to = from + region:length():samples()
    local result = t.track:bounce_range(from, to, ARDOUR.InterThreadInfo(), t.proc, throughPlugin,
                                        t.name .. "-" .. kind)
    assert(not result:isnil(), "bounce " .. kind .. " failed on " .. t.name)
    emit("bounce", t.name, kind, result:source(0):to_filesource():path())
end

local function engage(t, value)
    local control = engageControls[t.name]
    control:set_value(value, noGroup)
    emit("engage", t.name, string.format("%.9g", value), string.format("%.9g", control:get_value()))
end

for _, t in ipairs(tracks) do
    bounce(t, "input", false)
    bounce(t, "caged", true)
    engage(t, 1)
    bounce(t, "engaged", true)
    engage(t, 0)
    bounce(t, "released", true)
end

emit("done")
report:close()
close_session()
