import { useEffect, useRef, useState, type FormEvent } from "react";
import { Modal } from "../shell/Modal";
import { Button } from "../ui/Button";
import { inputClass } from "../shell/inputClass";

export interface PromptDialogProps {
  title: string;
  initial?: string;
  confirm?: string;
  onSubmit: (value: string) => void | Promise<void>;
  onClose: () => void;
}

/** Asks for one name. */
export function PromptDialog({ title, initial = "", confirm = "OK", onSubmit, onClose }: PromptDialogProps) {
  const [text, setText] = useState(initial);
  const input = useRef<HTMLInputElement>(null);
  // The frame has focused the box by now; its text starts selected, to be typed over.
  useEffect(() => input.current?.select(), []);
  const value = text.trim();

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (value === "") return;
    void onSubmit(value);
    onClose();
  };

  return (
    <Modal title={title} onClose={onClose} initialFocus={input}>
      <form onSubmit={submit} className="px-6 pb-6">
        <input
          ref={input}
          value={text}
          onChange={(e) => setText(e.target.value)}
          placeholder="Name"
          spellCheck={false}
          className={`${inputClass} w-full`}
        />
        <div className="mt-5 flex justify-end gap-2">
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button variant="primary" type="submit" disabled={value === ""}>
            {confirm}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
