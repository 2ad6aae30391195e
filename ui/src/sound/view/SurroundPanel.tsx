// Surround 5.1: what the output offers, the upmix's levels, the speaker drawing and test, and
// the speaker order.
import { useEffect, useRef } from "react";
import { Speaker, Volume2 } from "lucide-react";
import { Button, Select } from "../../ui";
import { joinClasses } from "../../ui/format";
import { computerWord, isWindows } from "../../platform";
import { speakerMap, useSoundStore } from "../soundStore";
import { orderLabel, speakerList, speakerOrders, surroundGainRange, surroundPresets, type SpeakerOrder } from "../upmix";
import { formatDb } from "./format";
import { ChoiceChip, LabeledSlider, SoundCard, ToggleSwitch } from "./pieces";
import { SpeakerLayout } from "./SpeakerLayout";

/** The drop-down's entries; the automatic one names the order read from the device. */
export function orderOptions(deviceMap: number[] | null, source: string): { value: SpeakerOrder; label: string }[] {
  const detected = deviceMap ? orderLabel(deviceMap) : "standard";
  return [
    { value: "auto", label: `Automatic: ${detected} (from ${source})` },
    { value: "standard", label: orderLabel(speakerOrders.standard as number[]) },
    { value: "swapped", label: orderLabel(speakerOrders.swapped as number[]) },
  ];
}

/** How to get a six-channel output, in the words of this system. */
function SetupSteps() {
  if (isWindows) {
    return (
      <ol className="mt-2 list-decimal pl-5 space-y-1">
        <li>Connect the {computerWord} to your receiver over HDMI and choose it as the sound output.</li>
        <li>
          Open <b>Control Panel › Sound</b> (or Settings › System › Sound › More sound settings), select the HDMI device,
          click <b>Configure</b> and choose <b>5.1 Surround</b>.
        </li>
        <li>Come back here. The upmix turns on automatically when 6 channels are detected.</li>
      </ol>
    );
  }
  return (
    <ol className="mt-2 list-decimal pl-5 space-y-1">
      <li>Connect the {computerWord} to your receiver over HDMI and choose it as the sound output.</li>
      <li>
        Open <b>Settings › Sound</b> (or the Configuration tab of PulseAudio Volume Control), select the HDMI device and
        choose its <b>Digital Surround 5.1</b> profile. If PulseAudio still offers only stereo, set{" "}
        <code className="font-mono text-cream">default-sample-channels = 6</code> in its daemon.conf and restart it.
      </li>
      <li>Come back here. The upmix turns on automatically when 6 channels are detected.</li>
    </ol>
  );
}

function StatusBox({ channels, six, upmixing }: { channels: number; six: boolean; upmixing: boolean }) {
  if (upmixing) {
    return (
      <div className="flex gap-3 rounded-xl bg-amber/10 border border-amber/30 p-4 text-sm">
        <Speaker size={18} className="shrink-0 text-amber mt-0.5" />
        <div>
          {channels}-channel output detected: stereo is being upmixed to 5.1.
          <div className="mt-1 text-xs text-muted">
            Vocals come from the center speaker, ambience from the rears and low bass from the subwoofer.
          </div>
        </div>
      </div>
    );
  }
  return (
    <div className="flex gap-3 rounded-xl bg-raised p-4 text-sm">
      <Volume2 size={18} className="shrink-0 text-muted mt-0.5" />
      {six ? (
        <div>{channels}-channel output detected. The 5.1 upmix is switched off, so music plays in plain stereo.</div>
      ) : (
        <div>
          Current output is stereo ({channels} channels).
          <SetupSteps />
          <p className="mt-2 text-xs text-muted">
            Many receivers can also upmix stereo themselves (Dolby Surround, DTS Neural:X). If you switch outputs and
            this doesn&apos;t update, restart Zunavo.
          </p>
        </div>
      )}
    </div>
  );
}

export function SurroundPanel() {
  const channels = useSoundStore((s) => s.outputChannels);
  const upmixing = useSoundStore((s) => s.activeOutput === "upmix");
  const surround = useSoundStore((s) => s.surround);
  const deviceMap = useSoundStore((s) => s.deviceMap);
  const testing = useSoundStore((s) => s.testing);
  const actions = useSoundStore.getState();
  const six = channels >= 6;
  const map = speakerMap({ surround, deviceMap });
  const testingName = speakerList.find((s) => s.id === testing)?.name;
  const controls = useRef<HTMLDivElement>(null);

  // Inert controls are skipped by the keyboard too, not only by the pointer.
  useEffect(() => {
    controls.current?.toggleAttribute("inert", !upmixing);
  }, [upmixing]);

  const level = (label: string, key: "center" | "surround" | "lfe") => (
    <LabeledSlider
      label={label}
      value={surround[key]}
      min={surroundGainRange.min}
      max={surroundGainRange.max}
      step={0.5}
      display={formatDb(surround[key])}
      onChange={(v) => actions.setSurround({ [key]: v })}
    />
  );

  return (
    <SoundCard
      title="Surround 5.1"
      aside={six && <ToggleSwitch on={!surround.off} onChange={actions.toggleSurround} label="5.1 upmix on/off" />}
    >
      <StatusBox channels={channels} six={six} upmixing={upmixing} />
      <div
        ref={controls}
        aria-disabled={!upmixing || undefined}
        className={joinClasses("mt-5 grid gap-6 lg:grid-cols-2", !upmixing && "opacity-50 pointer-events-none")}
      >
        <div className="flex flex-col gap-3">
          <div className="flex flex-wrap gap-2">
            {surroundPresets.map((p) => (
              <ChoiceChip key={p.id} active={surround.presetId === p.id} onClick={() => actions.applySurroundPreset(p)}>
                {p.name}
              </ChoiceChip>
            ))}
          </div>
          {level("Center (vocals)", "center")}
          {level("Surround (rear)", "surround")}
          {level("Subwoofer", "lfe")}
        </div>
        <div className="flex flex-col items-center gap-3 text-center">
          <SpeakerLayout
            active={testing}
            disabled={!upmixing || testing !== null}
            onTest={(id) => void actions.testSpeakers(id)}
          />
          <Button disabled={!upmixing || testing !== null} onClick={() => void actions.testSpeakers()}>
            <Speaker size={16} />
            {testingName ? `Playing: ${testingName}` : "Test speakers"}
          </Button>
          <p className="text-xs text-dim">
            Plays a short hiss from each speaker in turn. Click a speaker to test just that one.
          </p>
          <div className="flex flex-col items-center gap-1">
            <span className="text-xs text-muted">Speaker order</span>
            <Select
              label="Speaker order"
              value={surround.order}
              options={orderOptions(deviceMap, isWindows ? "Windows" : "the sound server")}
              onChange={(v) => actions.setSurround({ order: v as SpeakerOrder })}
            />
          </div>
          <p className="text-xs text-dim">
            Now routing: {orderLabel(map)}. If a test sound comes from the wrong speaker, pick the other order.
          </p>
        </div>
      </div>
    </SoundCard>
  );
}
