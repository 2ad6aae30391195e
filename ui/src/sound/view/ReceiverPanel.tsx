// The receiver card: finds and connects a network AV receiver, then shows its power state and
// sound modes and the three ways of making surround (the receiver's upmixers or the page's).
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { Loader2, Power, RefreshCw, Search, Speaker, Unplug } from "lucide-react";
import { api } from "../../api";
import { computerWord, isWindows } from "../../platform";
import { useUiStore } from "../../stores/uiStore";
import type { Receiver, ReceiverStatus } from "../../types";
import { Button, IconButton } from "../../ui";
import { joinClasses } from "../../ui/format";
import {
  dolbySurround,
  groupedModes,
  modeTitle,
  neuralX,
  passThroughChoice,
  passThroughModes,
  shortAddress,
} from "../receiver";
import { useSoundStore } from "../soundStore";
import { focusRing, SoundCard } from "./pieces";

const REFRESH_MS = 10_000;
const AFTER_POWER_MS = 2_500;

const showError = (e: unknown) => useUiStore.getState().toast(String(e), "error");
const spinner = <Loader2 size={14} className="animate-spin" aria-hidden />;

function dotted(parts: (string | null | undefined)[]): string {
  return parts.filter((p) => p).join(" · ");
}

function NothingFound() {
  return (
    <div className="mt-4 rounded-xl bg-raised p-4 text-sm">
      <p>No Sony receiver found.</p>
      <ul className="mt-2 list-disc pl-5 space-y-1 text-muted">
        <li>Check the receiver is on the same Wi-Fi/network as this {computerWord}.</li>
        <li>
          On the receiver, turn on <b>Network Standby</b> (Setup › Network Settings) so it answers while in standby.
        </li>
        {isWindows ? (
          <li>
            If Windows Firewall asked about Zunavo, allow it on <b>Private networks</b>, and make sure your home network
            is set to Private (Settings › Network &amp; internet › Wi-Fi / Ethernet › Network profile type).
          </li>
        ) : (
          <li>
            If a firewall runs on this {computerWord}, let it take in answers from your home network (<b>UDP</b>, the
            receivers&apos; search replies).
          </li>
        )}
        <li>Or type its IP address with Enter Address… (shown in the receiver&apos;s network settings).</li>
      </ul>
    </div>
  );
}

export function ReceiverFinder({ onConnected }: { onConnected: (r: Receiver) => void }) {
  const [found, setFound] = useState<Receiver[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [formShown, setFormShown] = useState(false);
  const [address, setAddress] = useState("");
  const [connecting, setConnecting] = useState<string | null>(null);

  const find = async () => {
    setSearching(true);
    try {
      setFound(await api.receiverDiscover());
    } catch (e) {
      showError(e);
      setFound([]);
    } finally {
      setSearching(false);
    }
  };

  const connect = async (baseUrl: string, name: string | null, model: string | null) => {
    setConnecting(baseUrl);
    try {
      onConnected(await api.receiverConnect(baseUrl, name, model));
    } catch (e) {
      showError(e);
    } finally {
      setConnecting(null);
    }
  };

  const typed = address.trim();
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (typed && connecting === null) void connect(typed, null, null);
  };

  return (
    <div>
      <p className="text-sm text-muted">
        Switch your Sony receiver&apos;s sound modes (Dolby Surround, DTS Neural:X, Direct…) from here. The receiver needs
        to be on the same network as this {computerWord}.
      </p>
      <div className="mt-4 flex flex-wrap gap-2">
        <Button variant="primary" onClick={() => void find()} disabled={searching}>
          {searching ? <Loader2 size={16} className="animate-spin" aria-hidden /> : <Search size={16} aria-hidden />} Find
          Receiver
        </Button>
        <Button variant="ghost" onClick={() => setFormShown(!formShown)} aria-expanded={formShown}>
          Enter Address…
        </Button>
      </div>
      {formShown && (
        <form className="mt-4 flex gap-2" onSubmit={submit}>
          <input
            aria-label="Receiver address"
            placeholder="192.168.1.20"
            value={address}
            onChange={(e) => setAddress(e.target.value)}
            className={joinClasses(
              "h-9 flex-1 rounded-lg border border-line bg-raised px-3 text-sm text-cream placeholder:text-dim",
              focusRing,
            )}
          />
          <Button type="submit" variant="outline" disabled={!typed || connecting !== null}>
            Connect
          </Button>
        </form>
      )}
      {found && found.length > 0 && (
        <ul className="mt-4 flex flex-col gap-2" aria-label="Receivers found">
          {found.map((r) => (
            <li key={r.baseUrl} className="flex items-center gap-3 rounded-xl bg-raised p-3">
              <Speaker size={18} className="shrink-0 text-muted" aria-hidden />
              <div className="min-w-0 flex-1">
                <div className="truncate">{r.name}</div>
                <div className="truncate text-xs text-muted">{dotted([r.model, shortAddress(r.baseUrl)])}</div>
              </div>
              <Button
                variant="outline"
                disabled={connecting !== null}
                onClick={() => void connect(r.baseUrl, r.name, r.model)}
              >
                {connecting === r.baseUrl && spinner} Connect
              </Button>
            </li>
          ))}
        </ul>
      )}
      {found && found.length === 0 && !searching && <NothingFound />}
    </div>
  );
}

function SurroundChoice({ title, subtitle, pressed, disabled, onClick }: {
  title: string;
  subtitle: string;
  pressed: boolean;
  disabled: boolean;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onClick}
      className={joinClasses(
        "rounded-xl border p-4 text-left transition-colors disabled:opacity-50 disabled:cursor-not-allowed",
        pressed ? "border-amber bg-amber/10" : "border-line enabled:hover:bg-raised",
        focusRing,
      )}
    >
      <div className={joinClasses("font-semibold", pressed && "text-amber")}>{title}</div>
      <div className="mt-1 text-xs text-muted">{subtitle}</div>
    </button>
  );
}

export function ReceiverPanel() {
  const [status, setStatus] = useState<ReceiverStatus | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const upmixing = useSoundStore((s) => s.activeOutput === "upmix");
  const six = useSoundStore((s) => s.outputChannels >= 6);
  const mounted = useRef(true);
  const powerTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const refresh = useCallback(async () => {
    try {
      const answer = await api.receiverStatus();
      if (mounted.current) setStatus(answer);
    } catch (e) {
      showError(e);
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    void refresh();
    const timer = setInterval(() => void refresh(), REFRESH_MS);
    const onFocus = () => void refresh();
    window.addEventListener("focus", onFocus);
    return () => {
      mounted.current = false;
      clearInterval(timer);
      if (powerTimer.current) clearTimeout(powerTimer.current);
      window.removeEventListener("focus", onFocus);
    };
  }, [refresh]);

  if (!status) return null;
  const receiver = status.receiver;
  if (!receiver) {
    return (
      <SoundCard title="Receiver">
        <ReceiverFinder onConnected={() => void refresh()} />
      </SoundCard>
    );
  }

  const fields = status.soundFields;
  const standby = status.power !== null && status.power !== "active";
  const current = fields?.current ?? null;
  const offered = (v: string) => fields?.options.some((o) => o.value === v) ?? false;
  const locked = busy !== null || standby;

  const setField = async (value: string) => {
    setBusy(value);
    try {
      const answer = await api.receiverSetSoundField(value);
      setStatus((s) => (s ? { ...s, soundFields: answer, error: null } : s));
    } catch (e) {
      showError(e);
    } finally {
      setBusy(null);
    }
  };

  const turnOn = async () => {
    setBusy("power");
    try {
      await api.receiverPower(true);
    } catch (e) {
      showError(e);
    }
    setBusy(null);
    powerTimer.current = setTimeout(() => void refresh(), AFTER_POWER_MS);
  };

  const receiverMode = (value: string) => {
    useSoundStore.getState().setSurround({ off: true });
    void setField(value);
  };

  const pageUpmix = () => {
    useSoundStore.getState().setSurround({ off: false });
    const mode = fields && passThroughChoice(fields);
    if (mode) void setField(mode);
  };

  const forget = async () => {
    await api.receiverForget();
    await refresh();
  };

  const powerText = status.power === "active" ? "On" : standby ? "Standby" : null;
  const sentence = upmixing
    ? "Zunavo is upmixing to 5.1."
    : current === dolbySurround || current === neuralX
      ? `Your receiver is doing the surround (${modeTitle(fields, current)}); Zunavo sends it stereo.`
      : "Zunavo sends stereo; the receiver's current mode decides how it's spread.";

  return (
    <SoundCard
      title="Receiver"
      aside={
        <div className="flex items-center gap-1">
          <IconButton label="Refresh" onClick={() => void refresh()}>
            <RefreshCw size={16} />
          </IconButton>
          <Button variant="ghost" title="Forget this receiver" onClick={() => void forget()}>
            <Unplug size={16} aria-hidden /> Forget
          </Button>
        </div>
      }
    >
      <div className="flex items-center gap-3">
        <Speaker size={20} className="shrink-0 text-muted" aria-hidden />
        <div className="min-w-0 flex-1">
          <div className="truncate">{receiver.name}</div>
          <div className="truncate text-xs text-muted">
            {dotted([receiver.model, shortAddress(receiver.baseUrl), powerText])}
          </div>
        </div>
        {standby && (
          <Button variant="primary" disabled={busy !== null} onClick={() => void turnOn()}>
            <Power size={16} aria-hidden /> Turn On
          </Button>
        )}
      </div>
      {status.error && (
        <div role="alert" className="mt-4 rounded-xl border border-tape/40 bg-tape/10 p-3 text-sm text-cream">
          {status.error}
        </div>
      )}
      {fields && (
        <>
          <p className="mt-4 text-sm">
            Sound mode: <b>{modeTitle(fields, current)}</b> · {sentence}
          </p>
          <div className="mt-4 grid gap-3 sm:grid-cols-3">
            {offered(dolbySurround) && (
              <SurroundChoice
                title="Receiver Dolby Surround"
                subtitle="App sends stereo; the receiver's Dolby upmixer fills your speakers."
                pressed={current === dolbySurround && !upmixing}
                disabled={locked}
                onClick={() => receiverMode(dolbySurround)}
              />
            )}
            {offered(neuralX) && (
              <SurroundChoice
                title="Receiver DTS Neural:X"
                subtitle="App sends stereo; the receiver's DTS upmixer fills your speakers."
                pressed={current === neuralX && !upmixing}
                disabled={locked}
                onClick={() => receiverMode(neuralX)}
              />
            )}
            <SurroundChoice
              title="Zunavo 5.1"
              subtitle={
                six
                  ? "The app's own upmix (Sound › Surround 5.1); the receiver plays it as is."
                  : "Needs a 6-channel output (see Surround 5.1 below)."
              }
              pressed={upmixing && (passThroughModes as readonly string[]).includes(current ?? "")}
              disabled={locked || !six}
              onClick={pageUpmix}
            />
          </div>
          {groupedModes(fields).map(({ group, options }) => (
            <div key={group} className="mt-4" role="group" aria-label={group}>
              <div className="text-[11px] font-semibold tracking-[0.18em] uppercase text-dim">{group}</div>
              <div className="mt-2 flex flex-wrap gap-2">
                {options.map((o, n) => (
                  <button
                    key={`${o.value}-${n}`}
                    type="button"
                    aria-pressed={o.value === current}
                    disabled={!o.available || locked}
                    onClick={() => void setField(o.value)}
                    className={joinClasses(
                      "inline-flex items-center gap-1 h-8 px-3.5 rounded-full border text-sm transition-colors",
                      "disabled:opacity-50 disabled:cursor-not-allowed",
                      o.value === current ? "bg-amber text-ink border-amber" : "border-line text-cream enabled:hover:bg-raised",
                      focusRing,
                    )}
                  >
                    {busy === o.value && spinner}
                    {o.title}
                  </button>
                ))}
              </div>
            </div>
          ))}
          <p className="mt-4 text-xs text-dim">
            Sound quality is the same in every mode: the {computerWord} sends lossless audio over HDMI. The modes only
            change how the music is spread across your speakers.
          </p>
        </>
      )}
    </SoundCard>
  );
}
